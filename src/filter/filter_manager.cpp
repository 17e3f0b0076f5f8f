#include "filter/filter_manager.h"

#include <algorithm>

#include "filter/filter_checksum.h"
#include "runtime/log.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::string_view kDefaultName = "New Filter";
constexpr int kFirstNumber = 2;
constexpr int kNumberLimit = 9999;  // numbers below it are tried

// The first parameter with exactly this name, or null.
QueryParam* findParameter(FormParameters& parameters, std::string_view name) {
    for (QueryParam& parameter : parameters) {
        if (parameter.name == name) return &parameter;
    }
    return nullptr;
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

FilterManager& FilterManager::instance() {
    // Never destroyed: detached handler threads may still run a matching pass while the
    // process exits.
    static FilterManager* manager = new FilterManager;
    return *manager;
}

FilterManager::FilterManager() : active_(std::make_shared<const ActiveFilters>()) {}

FilterManager::~FilterManager() = default;

FilterManager::Editing::Editing(FilterManager& manager) : manager_(manager) {
    manager_.lock_.enter();
    ++manager_.editingDepth_;
}

FilterManager::Editing::~Editing() {
    if (--manager_.editingDepth_ == 0 && manager_.unpublished_) {
        try {
            manager_.publish();
            manager_.unpublished_ = manager_.pointerOut_;
            manager_.pointerOut_ = false;
        } catch (...) {
            // Out of memory while copying: requests keep the previous list, and the next
            // edit tries again.
            log(LogLevel::Error, "Filter manager could not publish the changed filters");
        }
    }
    manager_.lock_.leave();
}

void FilterManager::publish() {
    auto active = std::make_shared<ActiveFilters>();
    for (const std::unique_ptr<Filter>& filter : filters_) {
        if (filter->enabled() && filter->active()) active->filters.push_back(filter->clone());
    }
    active_.publish(std::move(active));
}

void FilterManager::registerType(std::string typeName, FilterFactory factory) {
    LockGuard guard(lock_);
    factories_[std::move(typeName)] = std::move(factory);
}

int FilterManager::typeCount() const {
    LockGuard guard(lock_);
    return static_cast<int>(factories_.size());
}

std::string FilterManager::typeNameAt(int index) const {
    LockGuard guard(lock_);
    if (index < 0 || index >= static_cast<int>(factories_.size())) return {};
    auto row = factories_.begin();
    std::advance(row, index);
    return row->first;
}

int FilterManager::count() const {
    LockGuard guard(lock_);
    return static_cast<int>(filters_.size());
}

Filter* FilterManager::at(int index) {
    Editing editing(*this);
    if (index < 0 || index >= static_cast<int>(filters_.size())) return nullptr;
    // The caller may change the filter through the pointer.
    unpublished_ = pointerOut_ = true;
    return filters_[static_cast<std::size_t>(index)].get();
}

Filter* FilterManager::find(std::string_view name, int* index) {
    Editing editing(*this);
    int found = indexOf(name);
    if (found < 0) return nullptr;
    if (index != nullptr) *index = found;
    unpublished_ = pointerOut_ = true;
    return filters_[static_cast<std::size_t>(found)].get();
}

int FilterManager::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < filters_.size(); ++i) {
        if (filters_[i]->name() == name) return static_cast<int>(i);
    }
    return -1;
}

std::string FilterManager::uniqueName(std::string_view requestedName) const {
    LockGuard guard(lock_);
    std::string name = trim(requestedName);
    std::size_t space = 0;
    if (name.empty()) {
        name = kDefaultName;
    } else if (endsInNumber(name, space)) {
        // Trimmed again so that "Ads  3" gives "Ads", a name that survives being saved.
        name = trim(std::string_view(name).substr(0, space));
    }
    if (!nameTaken(name)) return name;
    for (int number = kFirstNumber; number < kNumberLimit; ++number) {
        std::string candidate = name + " " + formatInt(number);
        if (!nameTaken(candidate)) return candidate;
    }
    return name;
}

Filter* FilterManager::create(std::string_view typeName, std::string_view requestedName) {
    Editing editing(*this);
    auto row = factories_.find(typeName);
    if (row == factories_.end() || !row->second) return nullptr;
    std::unique_ptr<Filter> filter = row->second();
    if (!filter) return nullptr;
    filter->readSetting("name", uniqueName(requestedName));
    filters_.push_back(std::move(filter));
    modified_ = true;
    unpublished_ = pointerOut_ = true;
    return filters_.back().get();
}

Filter* FilterManager::cloneFilter(std::string_view name) {
    Editing editing(*this);
    int index = indexOf(name);
    if (index < 0) return nullptr;
    const Filter& original = *filters_[static_cast<std::size_t>(index)];
    std::unique_ptr<Filter> copy = original.clone();
    copy->readSetting("name", uniqueName(original.name()));
    filters_.push_back(std::move(copy));
    modified_ = true;
    unpublished_ = pointerOut_ = true;
    return filters_.back().get();
}

bool FilterManager::remove(std::string_view name) {
    Editing editing(*this);
    int index = indexOf(name);
    if (index < 0) return false;
    filters_.erase(filters_.begin() + index);
    modified_ = true;
    unpublished_ = true;
    return true;
}

bool FilterManager::move(std::string_view name, int targetIndex) {
    Editing editing(*this);
    int index = indexOf(name);
    if (targetIndex < 0 || index < 0) return false;
    int last = static_cast<int>(filters_.size()) - 1;
    int target = std::min(targetIndex, last);
    if (target != index) {
        std::unique_ptr<Filter> filter = std::move(filters_[static_cast<std::size_t>(index)]);
        filters_.erase(filters_.begin() + index);
        filters_.insert(filters_.begin() + target, std::move(filter));
        modified_ = true;
        unpublished_ = true;
    }
    return true;
}

bool FilterManager::update(FormParameters& parameters) {
    Editing editing(*this);
    const QueryParam* nameParameter = findParameter(parameters, "name");
    int index = indexOf(nameParameter != nullptr ? nameParameter->value : std::string());
    if (index < 0) return false;
    Filter* target = filters_[static_cast<std::size_t>(index)].get();

    // Whatever the form leaves out falls back to the reset defaults: an unchecked box is
    // false, an emptied URL list matches nothing.
    target->reset();
    // By index: "raw_text" may append a parameter, which the loop then passes over
    // harmlessly (the filter knows no "new_name").
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        std::string key = toLower(parameters[i].name);
        if (key != "raw_text") {
            target->readSetting(key, trim(parameters[i].value));
            continue;
        }
        std::string text = parameters[i].value;
        std::size_t position = 0;
        std::string line, lineKey, lineValue;
        while (nextLine(text, position, line)) {
            if (!splitKeyValue(line, lineKey, lineValue)) continue;
            if (lineKey == "name") {
                setParameter(parameters, "new_name", lineValue);
            } else if (lineKey != "type") {
                target->readSetting(lineKey, lineValue);
            }
        }
    }

    const QueryParam* newNameParameter = findParameter(parameters, "new_name");
    std::string newName = newNameParameter != nullptr ? trim(newNameParameter->value) : "";
    if (!newName.empty() && newName != target->name()) {
        newName = uniqueName(newName);
        target->readSetting("name", newName);
        setParameter(parameters, "name", newName);
    }
    modified_ = true;
    unpublished_ = true;
    return true;
}

void FilterManager::evaluateActive(Filter& filter, const DateTime& now) {
    bool wasActive = filter.active();
    if (filter.updateActive(now) && deactivationHandler_ &&
        deactivationHandler_(filter.name()) > 0) {
        log(LogLevel::Debug,
            "Filter \"" + filter.name() + "\" is inactive, deleting block cache entries");
    }
    if (filter.active() != wasActive) unpublished_ = true;
}

bool FilterManager::load(const std::string& path) {
    RecordFileInput input;
    bool opened = input.open(path);
    // An unopened file reads as no lines: the list is emptied all the same.
    return load(input.stream()) && opened;
}

bool FilterManager::load(Stream& source) {
    Editing editing(*this);
    filters_.clear();
    checksum_ = 0;
    modified_ = false;
    unpublished_ = true;
    DateTime loadTime = now();

    RecordReader reader(source);
    RecordLine line;
    bool more = reader.next(line);
    while (more) {
        if (line.endOfRecord || line.key != "type") {
            more = reader.next(line);
            continue;
        }
        // A record of an unknown type is skipped: its lines are not "type" lines.
        auto row = factories_.find(line.value);
        std::unique_ptr<Filter> filter =
            row != factories_.end() && row->second ? row->second() : nullptr;
        if (!filter) {
            more = reader.next(line);
            continue;
        }
        filter->reset();
        // Up to the empty line that ends the record; a "type" line before it is just a
        // key that no filter knows.
        while ((more = reader.next(line)) && !line.endOfRecord) {
            if (filter->readSetting(line.key, line.value)) {
                filter->addToChecksum(settingChecksum(line.key, line.value));
            }
        }
        checksum_ += filter->checksum();
        evaluateActive(*filter, loadTime);
        filters_.push_back(std::move(filter));
    }
    return !reader.failed();
}

bool FilterManager::writeTo(Stream& out) const {
    LockGuard guard(lock_);
    for (const std::unique_ptr<Filter>& filter : filters_) {
        if (!writeKeyValue(out, "type", filter->typeName()) || !filter->writeSettings(out) ||
            !out.writeLine("")) {
            return false;
        }
    }
    return true;
}

bool FilterManager::save(const std::string& path) {
    Editing editing(*this);
    RecordFileOutput output;
    bool saved = output.open(path) && writeTo(output.stream()) && output.commit();
    if (!saved) {
        log(LogLevel::Error, "Failed to save the filters to " + path);
        return false;
    }
    modified_ = false;
    return true;
}

void FilterManager::updateActive() { updateActive(now()); }

void FilterManager::updateActive(const DateTime& time) {
    Editing editing(*this);
    for (const std::unique_ptr<Filter>& filter : filters_) evaluateActive(*filter, time);
}

bool FilterManager::isModified() const {
    LockGuard guard(lock_);
    return modified_;
}

std::uint32_t FilterManager::checksum() const {
    LockGuard guard(lock_);
    return checksum_;
}

void FilterManager::setDeactivationHandler(std::function<int(const std::string&)> handler) {
    LockGuard guard(lock_);
    deactivationHandler_ = std::move(handler);
}

template <typename Create>
void FilterManager::matchPass(const FilterContext& context, std::string_view kindText,
                              Create create) const {
    // Valid until this thread reads the active filters again, which nothing in the pass
    // does.
    const ActiveFilters& active = active_.current();
    if (active.filters.empty()) return;
    const std::string& user = context.userName();
    // The Debug line is built only when it would be written.
    bool debug = GlobalLog::instance().level() <= LogLevel::Debug;
    for (const std::unique_ptr<const Filter>& filter : active.filters) {
        if (!filter->users().matches(user)) continue;
        if (create(*filter) && debug) {
            std::string message(kindText);
            message += filter->name();
            message += "\"";
            log(LogLevel::Debug, message);
        }
    }
}

void FilterManager::matchHttp(const FilterContext& context, HttpActionList& list) const {
    matchPass(context, "Matching HTTP filter: \"", [&](const Filter& filter) {
        std::unique_ptr<HttpAction> action = filter.createHttpAction(context);
        if (!action) return false;
        list.append(std::move(action));
        return true;
    });
}

void FilterManager::matchHtml(const FilterContext& context,
                              std::vector<std::unique_ptr<HtmlStage>>& stages) const {
    matchPass(context, "Matching HTML filter: \"", [&](const Filter& filter) {
        std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context);
        if (!stage) return false;
        stages.push_back(std::move(stage));
        return true;
    });
}

void FilterManager::matchRaw(const FilterContext& context, RawFilterChain& chain) const {
    matchPass(context, "Matching raw filter: \"", [&](const Filter& filter) {
        std::unique_ptr<RawFilter> raw = filter.createRawFilter(context);
        if (!raw) return false;
        chain.append(std::move(raw));
        return true;
    });
}

void FilterManager::matchRawRequest(const FilterContext& context, RawFilterChain& chain) const {
    matchPass(context, "Matching raw request filter: \"", [&](const Filter& filter) {
        std::unique_ptr<RawFilter> raw = filter.createRawRequestFilter(context);
        if (!raw) return false;
        chain.append(std::move(raw));
        return true;
    });
}

void FilterManager::matchExternalRaw(const FilterContext& context,
                                     std::vector<std::unique_ptr<FilterAction>>& commands) const {
    matchPass(context, "Matching external raw filter: \"", [&](const Filter& filter) {
        std::unique_ptr<FilterAction> command = filter.createExternalRawFilter(context);
        if (!command) return false;
        commands.push_back(std::move(command));
        return true;
    });
}

}  // namespace zelk
