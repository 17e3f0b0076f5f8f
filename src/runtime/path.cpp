#include "runtime/path.h"

namespace zelk {

namespace {

// Index just after the last separator, 0 when there is none.
size_t nameStart(std::string_view path) {
    size_t position = path.find_last_of("/\\");
    return position == std::string_view::npos ? 0 : position + 1;
}

// Index of the '.' that starts the extension, npos when the file name has none.
size_t extensionDot(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart(path)) return std::string_view::npos;
    return dot;
}

}  // namespace

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string directoryOf(std::string_view path) {
    return std::string(path.substr(0, nameStart(path)));
}

std::string fileNameOf(std::string_view path) { return std::string(path.substr(nameStart(path))); }

std::string extensionOf(std::string_view path) {
    size_t dot = extensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string stripExtension(std::string_view path) {
    return std::string(path.substr(0, extensionDot(path)));
}

bool isAbsolutePath(std::string_view path) {
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && isPathSeparator(path[0]));
}

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string result(directory);
    if (!result.empty() && !isPathSeparator(result.back())) result += kPathSeparator;
    result += name;
    return result;
}

}  // namespace zelk
