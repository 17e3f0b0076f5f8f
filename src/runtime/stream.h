#pragma once
// The byte-stream interface of the whole program. Sockets, files, strings, buffers, HTTP
// body framings and zlib streams implement it and are stacked on each other. No stream
// operation throws: a failure is a short count (0) plus a code kept by the device.

#include <cstdint>
#include <string>

namespace zelk {

class Stream {
public:
    enum Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    // Count read; 0 means end of data or failure (see error).
    virtual int read(char* buffer, int count) {
        (void)buffer, (void)count;
        return 0;
    }
    // Count written; 0 means failure. The base is a sink that accepts everything.
    virtual int write(const char* data, int count) {
        (void)data;
        return count;
    }
    virtual std::int64_t seek(std::int64_t offset, int origin) {
        (void)offset, (void)origin;
        return 0;
    }
    std::int64_t tell() { return seek(0, kCurrent); }
    // Total size in bytes, 0 where the device has no size.
    virtual std::int64_t size() { return 0; }
    // Steps back one byte so that the next read returns it again.
    virtual bool unget() {
        seek(-1, kCurrent);
        return true;
    }
    virtual bool flush() { return true; }
    virtual void close() {}
    // Last error code; 0 means no error.
    virtual int error() { return 0; }
    virtual std::string errorText(int code) { return code == 0 ? std::string() : "Unknown error"; }
    // Records code as the last error; true when the code is 0.
    virtual bool setError(int code) {
        (void)code;
        return true;
    }

    // Text of the current error, for log lines.
    std::string lastErrorText() { return errorText(error()); }

    // True when every byte was written.
    bool writeString(std::string_view text);
    // Writes text and CR LF; true when both were written whole.
    bool writeLine(std::string_view text);
    // Reads one line ended by LF, CR or CR LF (the ends are not kept). A last line without
    // an end counts. False at the end of data or on failure.
    bool readLine(std::string& line);

    // Writes all of data, repeating after partial writes; false when a write returns 0.
    bool writeAll(const char* data, int count);
};

// Moves exactly count bytes; false when the source ended with an error or the destination
// refused bytes. A source that ends cleanly before count gives true.
bool copyStream(Stream& source, Stream& destination, std::int64_t count);

// Reads everything that is left; true when the stream reports no error at the end.
bool readAll(Stream& stream, std::string& text);

}  // namespace zelk
