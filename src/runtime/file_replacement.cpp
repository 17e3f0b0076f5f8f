#include "runtime/file_replacement.h"

#include <algorithm>
#include <atomic>

#include "platform/files.h"
#include "platform/process_info.h"
#include "runtime/file_system.h"
#include "runtime/path.h"

namespace zelk {

namespace {

constexpr int kNameAttempts = 32;

// A hidden name beside the target that directory scans looking for the target's own
// pattern (traffic files, logs) pass over.
std::string temporaryNameFor(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return directoryOf(target) + "." + fileNameOf(target) + ".P" + processIdText() + "N" +
           std::to_string(counter++) + ".tmp";
}

}  // namespace

bool FileReplacement::open(const std::string& target) {
    abandon();
    target_ = target;
    error_ = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temporaryNameFor(target);
        if (stream_.open(name, FileStream::kWrite | FileStream::kCreateNew)) {
            temporary_ = name;
            return true;
        }
        error_ = stream_.error();
        // Only a name that is taken is worth another try.
        if (!fileExists(name) && !directoryExists(name)) return false;
    }
    return false;
}

bool FileReplacement::restrictToOwner() {
    if (temporary_.empty() || !platform::restrictToOwner(stream_.handle())) {
        error_ = platform::lastError();
        return false;
    }
    return true;
}

bool FileReplacement::commit() {
    if (temporary_.empty()) return false;
    bool ok = stream_.isOpen() && stream_.error() == 0;
    if (!ok) error_ = stream_.error();
    if (ok && !platform::syncFile(stream_.handle())) {
        ok = false;
        error_ = platform::lastError();
    }
    if (ok) {
        stream_.close();
        ok = stream_.error() == 0;
        if (!ok) error_ = stream_.error();
    }
    if (ok && !platform::renameReplacing(temporary_, target_)) {
        ok = false;
        error_ = platform::lastError();
    }
    if (!ok) {
        abandon();
        return false;
    }
    temporary_.clear();
    // The rename itself is durable only once the directory is; a failure here cannot undo
    // the replacement, which has already happened.
    platform::syncDirectory(directoryOf(target_));
    return true;
}

void FileReplacement::abandon() {
    stream_.close();
    if (!temporary_.empty()) {
        platform::removeFile(temporary_);
        temporary_.clear();
    }
}

bool replaceFileAtomically(const std::string& path, std::string_view content) {
    FileReplacement replacement;
    if (!replacement.open(path)) return false;
    constexpr size_t kBlock = 1 << 20;
    for (size_t offset = 0; offset < content.size(); offset += kBlock) {
        size_t n = std::min(kBlock, content.size() - offset);
        if (!replacement.stream().writeAll(content.data() + offset, static_cast<int>(n))) {
            return false;
        }
    }
    return replacement.commit();
}

}  // namespace zelk
