#pragma once
// FormCache: what users typed into forms, for the Form Filler to fill in again. Per user
// and per page (host and path), the names of the fillable fields that the page showed and
// the last value submitted for each. A value is learned only for a field the page was seen
// to have. The cache lives in the file "formcache" in the data directory for 62 days after
// a page's last change; the file is rewritten atomically and readable by its owner only,
// as it holds what users typed.
//
// One per process. Handler threads register, learn and look up at once; the scheduler's
// thread saves every 59.1 seconds while a file is set. Every operation takes the cache's
// lock; the save task is queued and cancelled outside it, since the scheduler runs its
// tasks under its own lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/url.h"
#include "runtime/date_time.h"
#include "runtime/lock.h"
#include "runtime/stream.h"
#include "runtime/thread.h"

namespace zelk {

class FormCache {
public:
    // How long a page's values are kept after its last change: 62 days.
    static constexpr std::int64_t kKeepSeconds = 5356800;
    static constexpr unsigned kSavePeriodMs = 59100;

    FormCache() = default;
    ~FormCache();
    FormCache(const FormCache&) = delete;
    FormCache& operator=(const FormCache&) = delete;

    static FormCache& instance();
    // The host followed by the path: no scheme, port, query or fragment.
    static std::string pageKey(const Url& page);

    // The page showed a fillable field of this name.
    void registerField(const std::string& user, const Url& page, const std::string& field);
    // The user submitted this value for a field that the page was seen to have; anything
    // else is not kept.
    void learnValue(const std::string& user, const Url& page, const std::string& field,
                    const std::string& value);
    // A known, non-empty value.
    std::optional<std::string> lookupValue(const std::string& user, const Url& page,
                                           const std::string& field) const;

    // Saves what was learned to the file in use, empties the cache and, for a non-empty
    // path, loads that file and saves to it periodically from then on. An empty path stops
    // the cache (values then live in memory only).
    void setCacheFile(const std::string& path);
    // Saves now when something was learned since the last save.
    void saveIfModified();
    bool isModified() const;

    // The file format on streams; pages outside the 62 days before now are left out.
    void loadFrom(Stream& in, const DateTime& now);
    [[nodiscard]] bool writeTo(Stream& out, const DateTime& now);

private:
    struct Page {
        DateTime time;
        std::map<std::string, std::string> fields;
    };
    using Pages = std::map<std::string, Page>;

    bool save();
    void expire(const DateTime& now);
    static bool isKept(const DateTime& time, const DateTime& now);

    mutable Lock lock_;
    std::string path_;
    bool modified_ = false;
    std::map<std::string, Pages> users_;

    // Serialises setCacheFile; taken before lock_, never under it.
    std::mutex fileMutex_;
    Thread* saveTask_ = nullptr;
};

}  // namespace zelk
