#include "runtime/file_stream.h"

#include "platform/files.h"
#include "platform/process_info.h"
#include "runtime/file_system.h"

namespace zelk {

namespace {

platform::FileOpenMode openModeOf(int flags) {
    platform::FileOpenMode mode;
    mode.write = (flags & FileStream::kWrite) != 0;
    mode.read = (flags & FileStream::kRead) != 0 || !mode.write;
    mode.append = (flags & FileStream::kAppend) != 0;
    switch (flags & FileStream::kCreationMask) {
        case 0:
            mode.creation = platform::FileCreation::kOpenExisting;
            break;
        case FileStream::kOpenAlways:
            mode.creation = platform::FileCreation::kOpenAlways;
            break;
        case FileStream::kTruncateExisting:
            mode.creation = platform::FileCreation::kTruncateExisting;
            break;
        case FileStream::kCreateAlways:
            mode.creation = platform::FileCreation::kCreateAlways;
            break;
        default:
            mode.creation = platform::FileCreation::kCreateNew;
            break;
    }
    return mode;
}

}  // namespace

FileStream::~FileStream() { close(); }

bool FileStream::open(const std::string& name, int flags) {
    close();
    setError(0);
    flags_ = flags;
    name_ = name;
    if (name_.empty() && (flags & kTemporary)) name_ = tempFileName();
    handle_ = platform::openFile(name_, openModeOf(flags));
    if (handle_ == platform::kInvalidHandle) return setError(platform::lastError());
    return true;
}

void FileStream::close() {
    if (handle_ != platform::kInvalidHandle) {
        if (!platform::closeFile(handle_)) setError(platform::lastError());
        handle_ = platform::kInvalidHandle;
        // Only a file this stream opened is removed: a failed open leaves others' files be.
        if (flags_ & kTemporary) platform::removeFile(name_);
    }
    name_.clear();
}

}  // namespace zelk
