#include "runtime/directory_listing.h"

#include "platform/files.h"
#include "platform/process_info.h"
#include "runtime/path.h"

namespace zelk {

bool DirectoryListing::open(const std::string& directory) {
    close();
    error_ = 0;
    directory_ = directory;
    reader_ = platform::openDirectory(directory);
    if (!reader_) {
        error_ = platform::lastError();
        return false;
    }
    fetch();
    return error_ == 0;
}

bool DirectoryListing::next(DirectoryEntry& entry) {
    if (!hasPending_) return false;
    entry = std::move(pending_);
    fetch();
    return true;
}

void DirectoryListing::close() {
    platform::closeDirectory(reader_);
    reader_ = nullptr;
    hasPending_ = false;
}

std::string DirectoryListing::errorText() const { return platform::systemErrorText(error_); }

void DirectoryListing::fetch() {
    hasPending_ = false;
    if (!reader_) return;
    platform::DirectoryEntryInfo info;
    if (!platform::readDirectory(reader_, info)) {
        error_ = platform::lastError();
        return;
    }
    pending_.path = joinPath(directory_, info.name);
    pending_.name = std::move(info.name);
    pending_.isDirectory = info.kind == platform::PathKind::kDirectory;
    pending_.size = info.size;
    pending_.lastWriteTime = info.lastWriteTime;
    hasPending_ = true;
}

}  // namespace zelk
