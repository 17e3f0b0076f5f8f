#pragma once
// Rewrites a file so that readers, and a crash at any moment, see either the old file or
// the complete new one, never a part. The new content goes into a temporary file beside
// the target (same directory, so the final rename stays on one file system); commit
// forces it to the disk and renames it over the target. Abandoning the replacement
// (destruction without commit, or a failed commit) removes the temporary file and leaves
// the target untouched. Owned and used by one thread, for one rewrite.
//
//   FileReplacement replacement;
//   if (!replacement.open(path)) return false;
//   BufferedStream out(&replacement.stream(), false, 4096);
//   ... write lines ...
//   return out.flush() && replacement.commit();

#include <string>
#include <string_view>

#include "runtime/file_stream.h"

namespace zelk {

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary file for a new content of target; false when it cannot be
    // created (the error is then that of stream()).
    [[nodiscard]] bool open(const std::string& target);
    // Where the new content is written.
    FileStream& stream() { return stream_; }
    // Makes the new file readable and writable by its owner only (it will hold secrets);
    // call before writing. False when that failed.
    [[nodiscard]] bool restrictToOwner();
    // Puts the new content in place of the target. False, with the target as it was, when
    // the stream recorded an error or a step fails.
    [[nodiscard]] bool commit();
    // Drops the new content.
    void abandon();

    // The system's code of the last failure, 0 when none.
    int error() const { return error_; }
    const std::string& target() const { return target_; }
    const std::string& temporaryName() const { return temporary_; }

private:
    FileStream stream_;
    std::string target_;
    std::string temporary_;
    int error_ = 0;
};

// Replaces the file at path by content in one step (see FileReplacement). False when the
// new file could not be written or put in place; the old file is then unchanged.
[[nodiscard]] bool replaceFileAtomically(const std::string& path, std::string_view content);

}  // namespace zelk
