#include "filters/form_cache.h"

#include "filter/filter.h"
#include "runtime/buffered_stream.h"
#include "runtime/file_replacement.h"
#include "runtime/file_stream.h"
#include "runtime/log.h"
#include "runtime/record_file.h"
#include "runtime/scheduler.h"

namespace zelk {

namespace {

class SaveTask : public Thread {
public:
    explicit SaveTask(FormCache& cache) : Thread("Form cache saver"), cache_(cache) {}
    void run() override { cache_.saveIfModified(); }

private:
    FormCache& cache_;
};

}  // namespace

FormCache::~FormCache() {
    if (saveTask_ != nullptr) Scheduler::instance().cancel(saveTask_);
}

FormCache& FormCache::instance() {
    static FormCache cache;
    return cache;
}

std::string FormCache::pageKey(const Url& page) { return page.host() + page.path(); }

void FormCache::registerField(const std::string& user, const Url& page, const std::string& field) {
    LockGuard guard(lock_);
    Pages& pages = users_[user];
    auto [entry, added] = pages.try_emplace(pageKey(page));
    if (added) entry->second.time = now();
    if (entry->second.fields.try_emplace(field).second) entry->second.time = now();
}

void FormCache::learnValue(const std::string& user, const Url& page, const std::string& field,
                           const std::string& value) {
    LockGuard guard(lock_);
    auto pages = users_.find(user);
    if (pages == users_.end()) return;
    auto entry = pages->second.find(pageKey(page));
    if (entry == pages->second.end()) return;
    auto known = entry->second.fields.find(field);
    if (known == entry->second.fields.end()) return;
    known->second = value;
    entry->second.time = now();
    modified_ = true;
}

std::optional<std::string> FormCache::lookupValue(const std::string& user, const Url& page,
                                                  const std::string& field) const {
    LockGuard guard(lock_);
    auto pages = users_.find(user);
    if (pages == users_.end()) return std::nullopt;
    auto entry = pages->second.find(pageKey(page));
    if (entry == pages->second.end()) return std::nullopt;
    auto known = entry->second.fields.find(field);
    if (known == entry->second.fields.end() || known->second.empty()) return std::nullopt;
    return known->second;
}

bool FormCache::isModified() const {
    LockGuard guard(lock_);
    return modified_;
}

void FormCache::setCacheFile(const std::string& path) {
    std::lock_guard serial(fileMutex_);
    if (saveTask_ != nullptr) {
        Scheduler::instance().cancel(saveTask_);
        saveTask_ = nullptr;
    }
    {
        LockGuard guard(lock_);
        if (!path_.empty() && modified_) save();
        path_.clear();
        users_.clear();
        modified_ = false;
        path_ = path;
        if (path_.empty()) return;
        FileStream file;
        if (file.open(path_, FileStream::kReadExisting)) {
            BufferedStream in(file, 4096);
            loadFrom(in, now());
        }
    }
    saveTask_ =
        Scheduler::instance().schedule(std::make_unique<SaveTask>(*this), kSavePeriodMs, true);
}

void FormCache::saveIfModified() {
    LockGuard guard(lock_);
    if (!path_.empty() && modified_) save();
}

bool FormCache::isKept(const DateTime& time, const DateTime& now) {
    std::int64_t age = secondsBetween(time, now);
    return age >= 0 && age <= kKeepSeconds;
}

void FormCache::expire(const DateTime& now) {
    for (auto user = users_.begin(); user != users_.end();) {
        for (auto page = user->second.begin(); page != user->second.end();) {
            page = isKept(page->second.time, now) ? std::next(page) : user->second.erase(page);
        }
        user = user->second.empty() ? users_.erase(user) : std::next(user);
    }
}

void FormCache::loadFrom(Stream& in, const DateTime& now) {
    LockGuard guard(lock_);
    users_.clear();
    modified_ = false;
    std::string user;
    std::string page;
    DateTime time = now;
    // Records are not separated: a "user" line starts a user, a "page" line a page.
    RecordReader reader(in);
    RecordLine line;
    while (reader.next(line)) {
        if (line.endOfRecord) continue;
        if (line.key == "user") {
            user = line.value;
            page.clear();
            time = now;
        } else if (line.key == "page") {
            page = line.value;
            time = now;
        } else if (line.key == "time") {
            time = parseDateTime(line.value);
        } else if (line.key == "what") {
            std::size_t colon = line.value.find(':');
            if (colon == std::string::npos) continue;
            std::string field = trim(std::string_view(line.value).substr(0, colon));
            std::string value = line.value.substr(colon + 1);
            // The user may be empty: that is everyone where the proxy asks no names.
            if (page.empty() || value.empty() || !isKept(time, now)) continue;
            auto [entry, added] = users_[user].try_emplace(page);
            if (added) entry->second.time = time;
            entry->second.fields[field] = value;
        }
    }
}

// Values come from what users typed: a line break in one is written as a blank
// (writeSetting), so that no value can add lines of its own to the file.
bool FormCache::writeTo(Stream& out, const DateTime& now) {
    LockGuard guard(lock_);
    expire(now);
    for (const auto& [user, pages] : users_) {
        bool userWritten = false;
        for (const auto& [key, page] : pages) {
            bool pageWritten = false;
            for (const auto& [field, value] : page.fields) {
                if (value.empty()) continue;
                if (!userWritten && !writeSetting(out, "user", user)) return false;
                userWritten = true;
                if (!pageWritten && (!writeSetting(out, "page", key) ||
                                     !writeKeyValue(out, "time", formatDateTime(page.time)))) {
                    return false;
                }
                pageWritten = true;
                if (!writeSetting(out, "what", field + ":" + value)) return false;
            }
        }
    }
    return true;
}

bool FormCache::save() {
    FileReplacement replacement;
    bool saved = replacement.open(path_) && replacement.restrictToOwner();
    if (saved) {
        BufferedStream out(replacement.stream(), 4096);
        saved = writeTo(out, now()) && out.flush() && replacement.commit();
    }
    if (!saved) {
        // Kept as modified: the next period tries again.
        log(LogLevel::Error, "Error saving form cache to " + path_);
        return false;
    }
    modified_ = false;
    return true;
}

}  // namespace zelk
