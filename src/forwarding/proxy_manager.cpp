#include "forwarding/proxy_manager.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "http/url.h"
#include "runtime/log.h"
#include "runtime/record_file.h"
#include "runtime/scheduler.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::string_view kDefaultName = "New Proxy Mapping";
constexpr int kFirstNumber = 2;
constexpr int kNumberLimit = 9999;  // numbers below it are tried

// The periodic rank save on the Scheduler.
class RankSaver : public Thread {
public:
    explicit RankSaver(ProxyManager& manager) : manager_(manager) {}
    void run() override { manager_.rankSaveStep(); }

private:
    ProxyManager& manager_;
};

QueryParam* findParameter(FormParameters& parameters, std::string_view name) {
    for (QueryParam& parameter : parameters) {
        if (parameter.name == name) return &parameter;
    }
    return nullptr;
}

std::string parameterValue(FormParameters& parameters, std::string_view name) {
    const QueryParam* parameter = findParameter(parameters, name);
    return parameter ? parameter->value : std::string();
}

void setParameter(FormParameters& parameters, std::string_view name, std::string_view value) {
    if (QueryParam* parameter = findParameter(parameters, name)) {
        parameter->value = value;
    } else {
        parameters.push_back({std::string(name), std::string(value)});
    }
}

bool endsInNumber(std::string_view name, std::size_t& space) {
    space = name.rfind(' ');
    if (space == std::string_view::npos || space + 1 == name.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(space) + 1, name.end(), isDigit);
}

}  // namespace

ProxyManager::ProxyManager(Options options) {
    if (options.scheduled) {
        saveTask_ = Scheduler::instance().schedule(std::make_unique<RankSaver>(*this),
                                                   kRankSavePeriodMs, true);
    }
}

ProxyManager::~ProxyManager() {
    if (saveTask_) Scheduler::instance().cancel(saveTask_);
}

// ---- lookups

std::optional<std::size_t> ProxyManager::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < mappings_.size(); ++i) {
        if (mappings_[i].name() == name) return i;
    }
    return std::nullopt;
}

std::size_t ProxyManager::mappingCount() const {
    LockGuard guard(lock_);
    return mappings_.size();
}

std::optional<ProxyMapping> ProxyManager::mappingAt(std::size_t index) const {
    LockGuard guard(lock_);
    if (index >= mappings_.size()) return std::nullopt;
    return mappings_[index];
}

std::vector<std::string> ProxyManager::mappingNames() const {
    LockGuard guard(lock_);
    std::vector<std::string> names;
    names.reserve(mappings_.size());
    for (const ProxyMapping& mapping : mappings_) names.push_back(mapping.name());
    return names;
}

std::optional<std::size_t> ProxyManager::findMapping(std::string_view name) const {
    LockGuard guard(lock_);
    return indexOf(name);
}

ProxyRank* ProxyManager::rankOf(const Endpoint& endpoint) {
    for (ProxyRank& rank : ranks_) {
        if (rank.endpoint == endpoint) return &rank;
    }
    return nullptr;
}

void ProxyManager::registerProxies(const ProxyMapping& mapping) {
    for (const UpstreamProxy& proxy : mapping.proxies()) {
        if (!rankOf(proxy.endpoint)) ranks_.push_back({proxy.endpoint, ProxyRank::kFirstRank});
    }
}

// ---- editing

std::string ProxyManager::uniqueMappingName(std::string_view requestedName) const {
    LockGuard guard(lock_);
    std::string name = trim(requestedName);
    std::size_t space = 0;
    if (name.empty()) {
        name = kDefaultName;
    } else if (endsInNumber(name, space)) {
        // Trimmed again so that "Office  3" gives "Office", a name that survives a save.
        name = trim(std::string_view(name).substr(0, space));
    }
    if (!indexOf(name)) return name;
    for (int number = kFirstNumber; number < kNumberLimit; ++number) {
        std::string candidate = name + " " + formatInt(number);
        if (!indexOf(candidate)) return candidate;
    }
    return name;
}

std::string ProxyManager::createMapping(std::string_view requestedName) {
    LockGuard guard(lock_);
    mappings_.push_back(ProxyMapping::created(uniqueMappingName(requestedName)));
    std::string name = mappings_.back().name();
    saveMappings();
    return name;
}

std::string ProxyManager::cloneMapping(std::string_view name) {
    LockGuard guard(lock_);
    if (std::optional<std::size_t> index = indexOf(name)) {
        // Copied first: the push may move the original.
        ProxyMapping copy = mappings_[*index];
        copy.setName(uniqueMappingName(copy.name()));
        mappings_.push_back(std::move(copy));
    }
    saveMappings();
    return mappings_.empty() ? std::string() : mappings_.back().name();
}

bool ProxyManager::removeMapping(std::string_view name) {
    LockGuard guard(lock_);
    std::optional<std::size_t> index = indexOf(name);
    if (!index) return false;
    mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(*index));
    saveMappings();
    return true;
}

bool ProxyManager::moveMapping(std::string_view name, int targetIndex) {
    LockGuard guard(lock_);
    if (mappings_.empty() || targetIndex < 0 ||
        static_cast<std::size_t>(targetIndex) >= mappings_.size()) {
        return false;
    }
    std::optional<std::size_t> index = indexOf(name);
    if (!index) return false;
    const auto target = static_cast<std::size_t>(targetIndex);
    if (target == *index) return true;
    ProxyMapping moving = std::move(mappings_[*index]);
    mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(*index));
    mappings_.insert(mappings_.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    saveMappings();
    return true;
}

void ProxyManager::restoreHiddenPasswords(ProxyMapping& mapping,
                                          const std::vector<UpstreamProxy>& before) const {
    auto find = [](const std::vector<UpstreamProxy>& lines,
                   const UpstreamProxy& hidden) -> const UpstreamProxy* {
        for (const UpstreamProxy& line : lines) {
            if (line.endpoint == hidden.endpoint && line.user == hidden.user) return &line;
        }
        return nullptr;
    };
    for (UpstreamProxy& proxy : mapping.proxies()) {
        if (proxy.password != kPasswordPlaceholder) continue;
        const UpstreamProxy* known = find(before, proxy);
        for (std::size_t i = 0; !known && i < mappings_.size(); ++i) {
            if (&mappings_[i] != &mapping) known = find(mappings_[i].proxies(), proxy);
        }
        // Without a stored password the placeholder is what the user wrote, and stays.
        if (known) proxy.password = known->password;
    }
}

bool ProxyManager::updateMapping(FormParameters& parameters) {
    LockGuard guard(lock_);
    const std::string identifying = parameterValue(parameters, "name");
    std::optional<std::size_t> index = indexOf(identifying);
    if (!index) return false;
    ProxyMapping& mapping = mappings_[*index];
    const std::vector<UpstreamProxy> before = mapping.proxies();
    mapping.clearSettings();

    // By index and with copies: a "name" line of the raw text adds a parameter.
    const std::size_t count = parameters.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string key = toLower(parameters[i].name);
        const std::string value = parameters[i].value;
        if (key != "raw_text") {
            mapping.readMappingSetting(key, value);
            continue;
        }
        std::size_t position = 0;
        std::string line;
        std::string lineKey;
        std::string lineValue;
        while (nextLine(value, position, line)) {
            if (!splitKeyValue(line, lineKey, lineValue)) continue;
            if (lineKey == "name") {
                setParameter(parameters, "new_name", lineValue);
            } else {
                mapping.readMappingSetting(lineKey, lineValue);
            }
        }
    }

    std::string newName = trim(parameterValue(parameters, "new_name"));
    if (!newName.empty() && newName != identifying) {
        newName = uniqueMappingName(newName);
        mapping.readMappingSetting("name", newName);
        setParameter(parameters, "name", mapping.name());
    }
    restoreHiddenPasswords(mapping, before);
    registerProxies(mapping);
    saveMappings();
    return true;
}

std::string ProxyManager::renameMapping(std::string_view name, std::string_view requestedName) {
    LockGuard guard(lock_);
    std::optional<std::size_t> index = indexOf(name);
    if (!index || trim(requestedName).empty()) return {};
    if (trim(requestedName) == name) return std::string(name);
    std::string newName = uniqueMappingName(requestedName);
    mappings_[*index].setName(newName);
    saveMappings();
    return mappings_[*index].name();
}

std::string ProxyManager::mappingSettingsText(std::string_view name) const {
    LockGuard guard(lock_);
    std::optional<std::size_t> index = indexOf(name);
    if (!index) return {};
    StringStream out;
    (void)mappings_[*index].writeMappingSettings(out, ProxyMapping::Passwords::kHidden);
    return out.text();
}

std::string ProxyManager::mappingForm(std::string_view name) const {
    LockGuard guard(lock_);
    std::optional<std::size_t> index = indexOf(name);
    return index ? mappings_[*index].writeMappingForm() : std::string();
}

bool ProxyManager::setMappingSettingsText(std::string_view name, std::string_view text) {
    FormParameters parameters = {{"name", std::string(name)}, {"raw_text", std::string(text)}};
    return updateMapping(parameters);
}

// ---- the proxy file

bool ProxyManager::loadMappings(const std::string& path) {
    LockGuard guard(lock_);
    proxyFile_ = path;
    RecordFileInput input;
    bool opened = input.open(path);
    // An unopened file reads as no lines: the mappings are emptied all the same.
    return loadMappings(input.stream()) && opened;
}

bool ProxyManager::loadMappings(Stream& source) {
    LockGuard guard(lock_);
    mappings_.clear();
    ranks_.clear();
    RecordReader reader(source);
    RecordLine line;
    ProxyMapping record;
    bool hasLines = false;
    auto finish = [&] {
        registerProxies(record);
        std::string name = record.name();
        mappings_.push_back(std::move(record));
        // A record without a name line keeps the name of the one before it.
        record = ProxyMapping();
        record.setName(name);
        hasLines = false;
    };
    while (reader.next(line)) {
        if (line.endOfRecord) {
            if (hasLines) finish();
            continue;
        }
        record.readMappingSetting(line.key, line.value);
        hasLines = true;
    }
    if (hasLines) finish();
    return !reader.failed();
}

bool ProxyManager::writeMappings(Stream& out) const {
    LockGuard guard(lock_);
    for (const ProxyMapping& mapping : mappings_) {
        if (!mapping.writeMappingSettings(out, ProxyMapping::Passwords::kWritten)) return false;
    }
    return true;
}

bool ProxyManager::saveMappings() {
    LockGuard guard(lock_);
    if (proxyFile_.empty()) return false;
    bool secrets = std::any_of(mappings_.begin(), mappings_.end(), [](const ProxyMapping& mapping) {
        return mapping.hasCredentials();
    });
    RecordFileOutput output;
    bool saved = output.open(proxyFile_) && (!secrets || output.restrictToOwner()) &&
                 writeMappings(output.stream()) && output.commit();
    if (!saved) {
        log(LogLevel::Error, "Failed to save proxy mappings to " + proxyFile_);
        return false;
    }
    mappingsSaved_ = true;
    return true;
}

// ---- the rank file

bool ProxyManager::loadRanks(const std::string& path) {
    LockGuard guard(lock_);
    rankFile_ = path;
    RecordFileInput input;
    bool opened = input.open(path);
    return loadRanks(input.stream()) && opened;
}

bool ProxyManager::loadRanks(Stream& source) {
    LockGuard guard(lock_);
    RecordReader reader(source);
    RecordLine line;
    Endpoint address;
    int rank = ProxyRank::kFirstRank;
    while (reader.next(line)) {
        if (line.endOfRecord) {
            if (address.host.empty()) continue;
            if (ProxyRank* known = rankOf(address)) known->rank = rank;
            address = Endpoint();
            rank = ProxyRank::kFirstRank;
        } else if (line.key == "address") {
            address = Endpoint::parse(line.value);
        } else if (line.key == "rank") {
            rank = toInt(line.value, rank);
        }
    }
    // A record that the end of the file cut off is not taken: it may be half written.
    return !reader.failed();
}

bool ProxyManager::writeRanks(Stream& out) const {
    LockGuard guard(lock_);
    for (const ProxyRank& rank : ranks_) {
        if (!writeKeyValue(out, "address", rank.endpoint.toString()) ||
            !writeKeyValue(out, "rank", formatInt(rank.rank)) || !out.writeLine("")) {
            return false;
        }
    }
    return true;
}

bool ProxyManager::saveRanks() {
    // The file is written outside the lock, so that handlers choosing proxies do not wait
    // for the disk; the ranks go out as they were when the flag was cleared.
    std::string path;
    StringStream content;
    {
        LockGuard guard(lock_);
        if (rankFile_.empty()) return false;
        path = rankFile_;
        ranksModified_ = false;
        if (!writeRanks(content)) return false;
    }
    RecordFileOutput output;
    bool saved =
        output.open(path) && output.stream().writeString(content.text()) && output.commit();
    LockGuard guard(lock_);
    if (!saved) {
        // Tried again at the next run; reported once until a save succeeds.
        ranksModified_ = true;
        if (!rankSaveFailing_) log(LogLevel::Error, "Failed to save proxy ranks to " + path);
        rankSaveFailing_ = true;
        return false;
    }
    rankSaveFailing_ = false;
    return true;
}

void ProxyManager::rankSaveStep() {
    bool due;
    {
        LockGuard guard(lock_);
        ++saveRuns_;
        due = (saveRuns_ < kEarlySaveRuns || saveRuns_ % kLaterSaveEveryRuns == 0) &&
              ranksModified_ && !rankFile_.empty();
    }
    if (due) saveRanks();
}

std::vector<ProxyRank> ProxyManager::ranks() const {
    LockGuard guard(lock_);
    return ranks_;
}

bool ProxyManager::ranksModified() const {
    LockGuard guard(lock_);
    return ranksModified_;
}

// ---- choosing

const ProxyMapping* ProxyManager::firstMatch(const Endpoint& target) const {
    const Url url("http://" + target.toString() + "/");
    for (const ProxyMapping& mapping : mappings_) {
        if (mapping.matches(url)) return &mapping;
    }
    return nullptr;
}

bool ProxyManager::chooseProxies(const Endpoint& target, std::vector<Endpoint>& proxies,
                                 bool& direct) {
    proxies.clear();
    direct = true;
    std::vector<ProxyRank> choice;
    {
        LockGuard guard(lock_);
        const ProxyMapping* mapping = firstMatch(target);
        if (!mapping) return false;
        direct = mapping->direct();
        choice.reserve(mapping->proxies().size());
        for (const UpstreamProxy& proxy : mapping->proxies()) {
            const ProxyRank* rank = rankOf(proxy.endpoint);
            choice.push_back({proxy.endpoint, rank ? rank->rank : ProxyRank::kFirstRank});
        }
    }
    std::stable_sort(choice.begin(), choice.end(),
                     [](const ProxyRank& a, const ProxyRank& b) { return a.rank > b.rank; });
    // A proxy written twice is tried once: its copies have one rank, but other proxies of
    // that rank may stand between them.
    for (const ProxyRank& entry : choice) {
        if (std::find(proxies.begin(), proxies.end(), entry.endpoint) == proxies.end()) {
            proxies.push_back(entry.endpoint);
        }
    }
    return !proxies.empty();
}

void ProxyManager::adjustRank(const Endpoint& proxy, int delta) {
    LockGuard guard(lock_);
    ProxyRank* entry = rankOf(proxy);
    if (!entry) return;
    if (delta <= 0) {
        entry->rank /= 2;
        log(LogLevel::Debug,
            "Demoting proxy " + proxy.toString() + ", new rank = " + formatInt(entry->rank));
    } else {
        std::int64_t raised = static_cast<std::int64_t>(entry->rank) + delta;
        entry->rank = static_cast<int>(std::min<std::int64_t>(raised, ProxyRank::kHighestRank));
        log(LogLevel::Debug,
            "Promoting proxy " + proxy.toString() + ", new rank = " + formatInt(entry->rank));
    }
    ranksModified_ = true;
}

std::string ProxyManager::proxyAuthorization(const Endpoint& target, const Endpoint& proxy) {
    LockGuard guard(lock_);
    const ProxyMapping* mapping = firstMatch(target);
    if (!mapping) return {};
    for (const UpstreamProxy& line : mapping->proxies()) {
        if (line.endpoint == proxy) return line.authorization();
    }
    return {};
}

}  // namespace zelk
