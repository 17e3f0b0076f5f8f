#pragma once
// ProxyManager: the owner of the proxy mappings and of the ranks of the upstream proxies
// they name. Server connections and tunnels ask it (as their ProxyChooser) which upstream
// proxies to try for a target, best rank first, and whether a direct connection is allowed
// when all fail, and report each connection attempt back: +1 per success up to 100, the
// rank halved per failure, 20 for a proxy first seen. The mappings live in the proxy file
// ("proxies.cfg", saved at once by every edit); the ranks in the rank file ("proxies" in
// the data directory), saved by a periodic action on the Scheduler when they changed. Both
// files are rewritten in one step, and the proxy file is readable by its owner only while
// it holds credentials.
//
// The server owns one among its components and loads both files at the start of every
// serving period; the administration pages edit the mappings through the operations below,
// which identify a mapping by its name and hand out copies. Every operation takes the
// manager's lock itself; it is recursive, and an Editing holds it around several calls
// (a page that lists the mappings and shows one). Handler threads choose and rank, the
// scheduler thread saves the ranks, all under the one lock; no other lock is taken under
// it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarding/proxy_mapping.h"
#include "http/url.h"
#include "net/endpoint.h"
#include "runtime/lock.h"
#include "runtime/stream.h"
#include "runtime/thread.h"
#include "upstream/proxy_chooser.h"

namespace zelk {

// A submitted form: name/value pairs in the order sent (the same type as the filter
// editor's, filter/filter_manager.h).
using FormParameters = std::vector<QueryParam>;

// One distinct upstream proxy and how well it has been answering.
struct ProxyRank {
    static constexpr int kFirstRank = 20;
    static constexpr int kHighestRank = 100;

    Endpoint endpoint;
    int rank = kFirstRank;

    bool operator==(const ProxyRank&) const = default;
};

class ProxyManager : public ProxyChooser {
public:
    static constexpr unsigned kRankSavePeriodMs = 1400;
    // The rank file is looked at on every run of the save action during the first runs,
    // afterwards on every kLaterSaveEveryRuns-th.
    static constexpr unsigned kEarlySaveRuns = 300;
    static constexpr unsigned kLaterSaveEveryRuns = 16;

    struct Options {
        // False: the save action is not put on the Scheduler; the owner calls rankSaveStep.
        bool scheduled = true;
    };

    ProxyManager() : ProxyManager(Options{}) {}
    explicit ProxyManager(Options options);
    // Cancels the save action; ranks not saved yet are not written.
    ~ProxyManager() override;
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    // Holds the manager's lock for a series of operations, so that they see one state.
    class Editing {
    public:
        explicit Editing(const ProxyManager& manager) : guard_(manager.lock_) {}

    private:
        LockGuard guard_;
    };

    // ---- the mappings, as the administration pages edit them

    std::size_t mappingCount() const;
    // Copies; none when out of range or when no mapping has the name.
    std::optional<ProxyMapping> mappingAt(std::size_t index) const;
    std::vector<std::string> mappingNames() const;
    // The index of the first mapping with exactly this name.
    std::optional<std::size_t> findMapping(std::string_view name) const;

    // Appends a mapping of every host, without proxies, with direct connections allowed,
    // named uniqueMappingName(requestedName); saves. Returns its name.
    std::string createMapping(std::string_view requestedName);
    // Appends a copy of the named mapping under uniqueMappingName of its name (nothing
    // when there is no such mapping); saves in any case. Returns the last mapping's name,
    // empty when there is none.
    std::string cloneMapping(std::string_view name);
    // False when no mapping has the name; otherwise removes it and saves. The proxies it
    // named keep their ranks.
    bool removeMapping(std::string_view name);
    // Puts the named mapping at targetIndex; false for an unknown name or an index outside
    // the list. Saves when it moved.
    bool moveMapping(std::string_view name, int targetIndex);
    // The editor's submission. The mapping named by "name" is cleared and reads every
    // other parameter as a setting, and each "key = value" line of "raw_text" (whose
    // "name" line sets "new_name"); a password sent as kPasswordPlaceholder keeps the one
    // it stands for. Then the trimmed "new_name", when it is another name, is made unique
    // and becomes the mapping's name and the value of "name". Saves; false when no mapping
    // has the name.
    bool updateMapping(FormParameters& parameters);
    // Renames the mapping to uniqueMappingName(requestedName) and saves; returns the new
    // name, or empty when no mapping has the old one (or the requested name is blank).
    std::string renameMapping(std::string_view name, std::string_view requestedName);
    // The requested name trimmed ("New Proxy Mapping" when empty), without a trailing
    // " <digits>", else with the first " 2" .. " 9998" that no mapping has; unchanged when
    // all are taken.
    std::string uniqueMappingName(std::string_view requestedName) const;

    // The named mapping as the pages show it: the raw view's record lines, and the form
    // view's fields. Passwords appear as kPasswordPlaceholder. Empty for an unknown name.
    std::string mappingSettingsText(std::string_view name) const;
    std::string mappingForm(std::string_view name) const;
    // Replaces the named mapping's settings by the record lines of text, as the raw view's
    // Apply does; false for an unknown name.
    bool setMappingSettingsText(std::string_view name, std::string_view text);

    // ---- the files

    // Remembers path as the proxy file and replaces the mappings and the rank table by
    // those of the file (every proxy at the first rank). A missing file gives no mappings
    // and false.
    bool loadMappings(const std::string& path);
    // The same from a stream of the file's lines, leaving the path alone; false when the
    // stream reports an error.
    bool loadMappings(Stream& source);
    // Rewrites the proxy file when its path is known; false (logged) when that failed or
    // when no path is known.
    bool saveMappings();
    // The proxy file's lines, with the passwords.
    [[nodiscard]] bool writeMappings(Stream& out) const;
    // Whether the proxy file was saved since the last call: the watcher takes the file's
    // new time then, so that the manager's own write is not taken for a user's edit.
    bool takeMappingsSaved() { return mappingsSaved_.exchange(false); }

    // Remembers path as the rank file and gives its ranks to the proxies of the rank
    // table; records of other proxies are ignored. False when the file cannot be read.
    bool loadRanks(const std::string& path);
    bool loadRanks(Stream& source);
    // Rewrites the rank file (when its path is known) and clears the modified flag; false
    // (logged) when that failed, which leaves the flag set.
    bool saveRanks();
    [[nodiscard]] bool writeRanks(Stream& out) const;
    // One run of the periodic save: writes the rank file when the ranks changed, on the
    // runs given above.
    void rankSaveStep();

    // Every proxy named by a mapping since the last load, in order of first appearance.
    std::vector<ProxyRank> ranks() const;
    bool ranksModified() const;

    // ---- ProxyChooser: the proxies for a target

    // The proxies of the first mapping that matches "http://" + target + "/", by rank
    // (the mapping's order among equal ranks, repeats next to each other dropped), and its
    // direct flag. No matching mapping: none, and direct allowed.
    bool chooseProxies(const Endpoint& target, std::vector<Endpoint>& proxies,
                       bool& direct) override;
    // Halves the proxy's rank when delta is 0 or less, else raises it by delta up to 100.
    // A proxy that no mapping named is left alone.
    void adjustRank(const Endpoint& proxy, int delta) override;
    // The Basic credentials of the first line naming proxy in the mapping that matches
    // target; empty without credentials.
    std::string proxyAuthorization(const Endpoint& target, const Endpoint& proxy) override;

private:
    // Under lock_.
    std::optional<std::size_t> indexOf(std::string_view name) const;
    const ProxyMapping* firstMatch(const Endpoint& target) const;
    void registerProxies(const ProxyMapping& mapping);
    ProxyRank* rankOf(const Endpoint& endpoint);
    // The stored password for a line that came back with the placeholder: first from the
    // mapping's own lines before the edit, then from any other mapping.
    void restoreHiddenPasswords(ProxyMapping& mapping,
                                const std::vector<UpstreamProxy>& before) const;

    mutable Lock lock_;  // guards every member below
    std::string proxyFile_;
    std::string rankFile_;
    std::vector<ProxyMapping> mappings_;
    std::vector<ProxyRank> ranks_;
    bool ranksModified_ = false;
    unsigned saveRuns_ = 0;
    bool rankSaveFailing_ = false;  // the last rank save failed (logged once per streak)
    std::atomic<bool> mappingsSaved_{false};
    Thread* saveTask_ = nullptr;  // the periodic rank save, owned by the Scheduler
};

}  // namespace zelk
