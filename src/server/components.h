#pragma once
// The components that every serving period starts and stops around the accept loop, as the
// `Server` and the `ConfigWatcher` see them, and the request services that the server
// hands to every request handler, built from them. The entries whose component is not
// built yet are minimal stand-ins that keep only what the server's start, stop, state
// file and watcher need (the paths they were given, a modified flag, a checksum of 0);
// where the request path needs one, the stand-in is the port's harmless default. The real
// component replaces its entry, for example
//     FilterManager filterManager;
// keeps the operation names used here, and takes its place in the request services.
//
// The `Server` shares the ownership of its ServerComponents with the handlers it starts
// (through the request services), so that a handler still running after its period
// finds them. The server's thread starts and stops the entries, the watcher (on the
// scheduler thread) reads and clears the modified flags, so the flags that both touch are
// atomic. Entries that are references share the process-wide instance between every
// ServerComponents (tests included).

#include <atomic>
#include <cstdint>
#include <string>

#include "admin/report_pages.h"
#include "proxy/admin_site.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_filters.h"
#include "proxy/request_services.h"
#include "runtime/action_log.h"
#include "runtime/http_log.h"
#include "runtime/lock.h"
#include "traffic/traffic_logger.h"
#include "upstream/connection_pool.h"
#include "upstream/proxy_chooser.h"

namespace zelk {

// Remembers a path handed over at start; the file behind it is the real component's.
class PathHolderStandIn {
public:
    std::string path() const;

protected:
    void setPath(const std::string& path);

private:
    mutable Lock lock_;  // guards path_
    std::string path_;
};

// The upstream proxy mappings and the rank state. Without mappings every target is
// connected directly.
class ProxyManagerStandIn : public DirectOnlyChooser {
public:
    void loadMappings(const std::string&) {}
    void loadRanks(const std::string&) {}
};

// Something the administration pages edit and the watcher writes back.
class EditableStandIn {
public:
    // What an edit on the administration pages does.
    void markModified() { modified_ = true; }
    bool isModified() const { return modified_; }
    std::uint32_t checksum() const { return 0; }
    // The real save writes the file (atomically) and clears the flag.
    void save(const std::string&) { modified_ = false; }

private:
    std::atomic<bool> modified_{false};
};

// The filters and the filters file.
class FilterManagerStandIn : public EditableStandIn {
public:
    void load(const std::string&) {}
    // Re-evaluates which filters are active at the current time.
    void updateActive() {}
};

// The whitelist and its file.
class WhitelistStandIn : public EditableStandIn {
public:
    void load(const std::string&) {}
};

// The form cache: runs on a file, stopped by an empty path.
class FormCacheStandIn : public PathHolderStandIn {
public:
    void setCacheFile(const std::string& path) { setPath(path); }
};

// The dynamic block list.
class BlockCacheStandIn : public PathHolderStandIn {
public:
    void open(const std::string& path) { setPath(path); }
    void close() { setPath({}); }
    // Forgets every decision; counts the calls so that the watcher's write-back shows.
    void clear() { ++clears_; }
    int clearCount() const { return clears_; }

private:
    std::atomic<int> clears_{0};
};

struct ServerComponents {
    HttpLog& httpLog = HttpLog::instance();
    ActionLog& actionLog = ActionLog::instance();
    TrafficLogger trafficLogger;
    ProxyManagerStandIn proxyManager;
    FilterManagerStandIn filterManager;
    WhitelistStandIn whitelist;
    FormCacheStandIn formCache;
    BlockCacheStandIn blockCache;
    // After the traffic logger, which the connections it holds report to when they close.
    ConnectionPool connectionPool;
    // Until the filters, the whitelist and the block cache take part.
    PassThroughFilters requestFilters;
    // Until the other administration pages exist: the report pages, read from the
    // traffic logger's files, and the default site's placeholders.
    ReportingAdminSite adminSite{trafficLogger};

    // What every request handler works with; borrows the entries above.
    RequestServices requestServices{.settings = proxySettings(),
                                    .pool = connectionPool,
                                    .chooser = proxyManager,
                                    .traffic = trafficLogger,
                                    .filters = requestFilters,
                                    .admin = adminSite};
};

}  // namespace zelk
