#include "http/content_type.h"

#include <array>
#include <utility>

#include "runtime/text.h"

namespace zelk {

ContentClass contentClassOfPath(std::string_view path) {
    static const std::array<std::pair<std::string_view, ContentClass>, 10> kExtensions{{
        {"html", ContentClass::kHtml},
        {"htm", ContentClass::kHtml},
        {"txt", ContentClass::kText},
        {"jpg", ContentClass::kJpeg},
        {"png", ContentClass::kPng},
        {"gif", ContentClass::kGif},
        {"bmp", ContentClass::kImage},
        {"swf", ContentClass::kFlash},
        {"wmv", ContentClass::kWmv},
        {"mp3", ContentClass::kMp3},
    }};
    auto dot = path.rfind('.');
    if (dot == path.npos) return ContentClass::kNone;
    std::string_view extension = path.substr(dot + 1);
    if (extension.find_first_of("/\\") != extension.npos) return ContentClass::kNone;
    for (const auto& [text, contentClass] : kExtensions)
        if (equalsNoCase(extension, text)) return contentClass;
    return ContentClass::kNone;
}

std::string mimeTypeOf(ContentClass contentClass) {
    switch (contentClass) {
        case ContentClass::kHtml:
            return "text/html";
        case ContentClass::kText:
            return "text/plain";
        case ContentClass::kJpeg:
            return "image/jpeg";
        case ContentClass::kPng:
            return "image/png";
        case ContentClass::kGif:
            return "image/gif";
        case ContentClass::kImage:
            return "image";
        case ContentClass::kFlash:
            return "application/x-shockwave-flash";
        case ContentClass::kWmv:
            return "video/x-ms-wmv";
        case ContentClass::kMp3:
            return "audio/mpeg3";
        case ContentClass::kNone:
            break;
    }
    return {};
}

bool isHtmlResponse(const Url& requestUrl, const HttpResponse& response) {
    std::string type = response.get("Content-Type");
    if (!type.empty()) return type.starts_with("text/html");
    const std::string& path = requestUrl.path();
    return (path.size() > 5 && endsWithNoCase(path, ".html")) ||
           (path.size() > 4 && endsWithNoCase(path, ".htm"));
}

}  // namespace zelk
