#include "runtime/stream.h"

#include <algorithm>

namespace zelk {

bool Stream::writeAll(const char* data, int count) {
    while (count > 0) {
        int n = write(data, count);
        if (n <= 0) return false;
        data += n;
        count -= n;
    }
    return true;
}

bool Stream::writeString(std::string_view text) {
    return writeAll(text.data(), static_cast<int>(text.size()));
}

bool Stream::writeLine(std::string_view text) {
    bool whole = writeString(text);
    return writeAll("\r\n", 2) && whole;
}

bool Stream::readLine(std::string& line) {
    line.clear();
    char c;
    if (read(&c, 1) != 1) return false;
    for (;;) {
        if (c == '\n') return true;
        if (c == '\r') {
            if (read(&c, 1) == 1 && c != '\n') unget();
            return true;
        }
        line.push_back(c);
        if (read(&c, 1) != 1) return error() == 0;
    }
}

bool copyStream(Stream& source, Stream& destination, std::int64_t count) {
    // Several times the buffers of HTTP connections, which pass blocks this large straight
    // through: a body then moves in few system calls.
    char buffer[16384];
    while (count > 0) {
        int want = static_cast<int>(std::min<std::int64_t>(count, sizeof buffer));
        int n = source.read(buffer, want);
        if (n <= 0) return source.error() == 0;
        if (!destination.writeAll(buffer, n)) return false;
        count -= n;
    }
    return true;
}

bool readAll(Stream& stream, std::string& text) {
    text.clear();
    char buffer[4096];
    while (stream.error() == 0) {
        int n = stream.read(buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return stream.error() == 0;
}

}  // namespace zelk
