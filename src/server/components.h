#pragma once
// The components that every serving period starts and stops around the accept loop, as the
// `Server` and the `ConfigWatcher` see them, and the request services that the server
// hands to every request handler, built from them. The entries whose component is not
// built yet are minimal stand-ins that keep only what the server's start, stop, state
// file and watcher need (the paths they were given, a checksum of 0); where the request
// path needs one, the stand-in is the port's harmless default. The real component
// replaces its entry, as the filter manager and the whitelist have, keeps the operation
// names used here, and takes its place in the request services.
//
// The `Server` shares the ownership of its ServerComponents with the handlers it starts
// (through the request services), so that a handler still running after its period
// finds them. The server's thread starts and stops the entries, the watcher (on the
// scheduler thread) writes back what they hold modified, and every entry locks for itself.
// Entries that are references share the process-wide instance between every
// ServerComponents (tests included).

#include <cstdint>
#include <string>

#include "admin/administration_site.h"
#include "admin/forwarded_mappings.h"
#include "filter/block_cache.h"
#include "filter/filter_manager.h"
#include "filter/whitelist.h"
#include "filters/form_cache.h"
#include "forwarding/proxy_manager.h"
#include "pipeline/pipeline_filters.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_filters.h"
#include "proxy/request_services.h"
#include "runtime/action_log.h"
#include "runtime/http_log.h"
#include "runtime/lock.h"
#include "traffic/traffic_logger.h"
#include "upstream/connection_pool.h"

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

struct ServerComponents {
    // A filter that becomes inactive takes its block cache entries with it.
    ServerComponents();

    HttpLog& httpLog = HttpLog::instance();
    ActionLog& actionLog = ActionLog::instance();
    TrafficLogger trafficLogger;
    // The upstream proxy mappings and their ranks; the chooser of every server connection.
    ProxyManager proxyManager;
    FilterManager& filterManager = FilterManager::instance();
    Whitelist& whitelist = Whitelist::instance();
    FormCache& formCache = FormCache::instance();
    BlockCache& blockCache = BlockCache::instance();
    // After the traffic logger, which the connections it holds report to when they close.
    ConnectionPool connectionPool;
    // The configured filters, HTML stages included.
    PipelineFilters requestFilters{filterManager, whitelist, blockCache};
    // The proxy manager as the mapping pages edit it.
    ForwardedMappings proxyMappings{proxyManager};
    AdministrationSite adminSite{{.filters = filterManager,
                                  .whitelist = whitelist,
                                  .mappings = &proxyMappings,
                                  .traffic = &trafficLogger}};

    // What every request handler works with; borrows the entries above.
    RequestServices requestServices{.settings = proxySettings(),
                                    .pool = connectionPool,
                                    .chooser = proxyManager,
                                    .traffic = trafficLogger,
                                    .filters = requestFilters,
                                    .admin = adminSite};
};

}  // namespace zelk
