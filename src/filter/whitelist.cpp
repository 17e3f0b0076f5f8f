#include "filter/whitelist.h"

#include "filter/filter_checksum.h"
#include "runtime/log.h"
#include "runtime/record_file.h"

namespace zelk {

Whitelist& Whitelist::instance() {
    // Never destroyed: detached handler threads may still ask it while the process exits.
    static Whitelist* whitelist = new Whitelist;
    return *whitelist;
}

Whitelist::Whitelist() : published_(std::make_shared<const UrlList>()) {}

void Whitelist::publish() { published_.publish(std::make_shared<const UrlList>(list_)); }

bool Whitelist::load(const std::string& path) {
    RecordFileInput input;
    bool opened = input.open(path);
    // An unopened file reads as no lines: the list is emptied all the same.
    return load(input.stream()) && opened;
}

bool Whitelist::load(Stream& source) {
    LockGuard guard(lock_);
    modified_ = false;
    list_.clear();
    checksum_ = 0;
    RecordReader reader(source);
    RecordLine line;
    while (reader.next(line)) {
        if (line.endOfRecord) continue;
        checksum_ = chainSettingChecksum(checksum_, line.key, line.value);
        if (line.key == "include") {
            list_.addIncludes(line.value);
        } else if (line.key == "exclude") {
            list_.addExclude(line.value);
        }
    }
    publish();
    return !reader.failed();
}

bool Whitelist::writeTo(Stream& out) const {
    LockGuard guard(lock_);
    return list_.writeTo(out, "include", "exclude");
}

bool Whitelist::save(const std::string& path) {
    LockGuard guard(lock_);
    RecordFileOutput output;
    bool saved = output.open(path) && writeTo(output.stream()) && output.commit();
    if (!saved) {
        log(LogLevel::Error, "Failed to save the whitelist to " + path);
        return false;
    }
    modified_ = false;
    return true;
}

std::string Whitelist::includeText() const {
    LockGuard guard(lock_);
    return list_.includeText();
}

std::string Whitelist::excludeText() const {
    LockGuard guard(lock_);
    return list_.excludeText();
}

void Whitelist::setIncludeLines(std::string_view text) {
    LockGuard guard(lock_);
    list_.setIncludeLines(text);
    modified_ = true;
    publish();
}

void Whitelist::setExcludeLines(std::string_view text) {
    LockGuard guard(lock_);
    list_.setExcludeLines(text);
    modified_ = true;
    publish();
}

bool Whitelist::isModified() const {
    LockGuard guard(lock_);
    return modified_;
}

std::uint32_t Whitelist::checksum() const {
    LockGuard guard(lock_);
    return checksum_;
}

}  // namespace zelk
