#pragma once
// The line syntax shared by every configuration and data file of the program: lines of
// "key = value", grouped into records by empty lines, and the value forms that owners
// read and write (booleans, flags). The helpers keep no state; each owner holds its own
// lock while it reads or writes its file. trim and toLower come from runtime/text.h.

#include <string>
#include <string_view>

#include "runtime/buffered_stream.h"
#include "runtime/file_replacement.h"
#include "runtime/file_stream.h"
#include "runtime/stream.h"
#include "runtime/text.h"

namespace zelk {

// Cuts a line at its first '=': the key trimmed and lower-cased (may be empty), the value
// trimmed (may hold further '='). False, with key and value untouched, for a line without
// '='.
bool splitKeyValue(std::string_view line, std::string& key, std::string& value);

// Writes key, " = ", value and CR LF as one line; true when the whole line was written.
[[nodiscard]] bool writeKeyValue(Stream& stream, std::string_view key, std::string_view value);

// Reads 1/t/y/yes/true/on as true and 0/f/n/no/false/off as false, ignoring case and
// surrounding blanks; empty or other text gives fallback.
bool parseBool(std::string_view text, bool fallback);
// "true" or "false": the filters file and its neighbours.
std::string boolText(bool value);
// "1" or "0": the toggle file.
std::string flagText(bool value);

// One line of a record file as a reader sees it.
struct RecordLine {
    // True for a line that is empty after trimming: it ends the current record, and key
    // and value are empty.
    bool endOfRecord = false;
    std::string key;
    std::string value;
};

// Pulls the meaningful lines out of a record-file stream: record ends and key/value
// lines, already trimmed and split. Lines without '=' are skipped without a message; so
// are comment lines ('#' or ';' first) when the file has comments. Borrows the stream;
// used by one thread at a time.
class RecordReader {
public:
    enum class Comments { None, HashOrSemicolon };

    explicit RecordReader(Stream& source, Comments comments = Comments::None)
        : source_(source), comments_(comments) {}

    // The next record end or key/value line; false at the end of the data.
    bool next(RecordLine& line);

    // Whether the source reported an error (reading stops there).
    bool failed() { return source_.error() != 0; }

private:
    Stream& source_;
    Comments comments_;
    std::string text_;
};

// A record file opened for reading as every owner reads one: the existing file, read
// access, under a 4096-byte buffer. Owned by the reader for one pass.
class RecordFileInput {
public:
    static constexpr int kBufferSize = 4096;

    // False when the file cannot be opened; stream() then yields no lines and reports the
    // open's error.
    bool open(const std::string& path) { return file_.open(path, FileStream::kReadExisting); }
    Stream& stream() { return buffer_; }

private:
    FileStream file_;
    BufferedStream buffer_{file_, kBufferSize};
};

// A record file being rewritten: lines go through a 4096-byte buffer into a temporary file
// beside the target, which commit puts in place of the target in one step. Until then,
// and after any failure, readers see the previous file. Owned by the writer for one pass.
class RecordFileOutput {
public:
    static constexpr int kBufferSize = 4096;

    [[nodiscard]] bool open(const std::string& path) { return replacement_.open(path); }
    // For a file that holds secrets: only its owner may read it (FileReplacement).
    [[nodiscard]] bool restrictToOwner() { return replacement_.restrictToOwner(); }
    Stream& stream() { return buffer_; }
    // Writes out the buffer and replaces the target; false, with the target unchanged, when
    // a write, the flush or the replacement failed.
    [[nodiscard]] bool commit();

private:
    FileReplacement replacement_;
    BufferedStream buffer_{replacement_.stream(), kBufferSize};
};

}  // namespace zelk
