#pragma once
// The content kinds the filters tell apart, from a file extension or a response head.
// Stateless functions, safe on any thread.

#include <string>
#include <string_view>

#include "http/http_message.h"
#include "http/url.h"

namespace zelk {

enum class ContentClass {
    kNone = 0,
    kHtml = 1,
    kText = 2,
    kJpeg = 3,
    kPng = 4,
    kGif = 5,
    kImage = 6,
    kFlash = 7,
    kWmv = 8,
    kMp3 = 9,
};

// By the extension of the path's last segment, letter case ignored.
ContentClass contentClassOfPath(std::string_view path);
// The MIME type of a class; empty for kNone.
std::string mimeTypeOf(ContentClass contentClass);
// Whether the response carries an HTML page: by its Content-Type when it has one, else by
// the extension of the requested path.
bool isHtmlResponse(const Url& requestUrl, const HttpResponse& response);

}  // namespace zelk
