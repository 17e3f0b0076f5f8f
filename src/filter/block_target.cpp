#include "filter/block_target.h"

#include "http/content_type.h"
#include "proxy/proxy_settings.h"

namespace zelk {

namespace {

constexpr char kBlockedPage[] = "blocked.html";
constexpr char kNullImage[] = "null.gif";
constexpr char kNullFlash[] = "null.swf";

// The images and movies, which a browser cannot show a page in place of.
bool isMedia(ContentClass kind) {
    return kind >= ContentClass::kJpeg && kind <= ContentClass::kWmv;
}

}  // namespace

std::string chooseBlockTarget(const Url& requestUrl, std::string_view target) {
    ContentClass requested = contentClassOfPath(requestUrl.path());
    if (target.empty()) {
        if (requested == ContentClass::kFlash) return kNullFlash;
        return isMedia(requested) ? kNullImage : kBlockedPage;
    }
    ContentClass offered = contentClassOfPath(target);
    if (offered == ContentClass::kNone) return std::string(target);
    if (isMedia(requested) && !isMedia(offered)) return kNullImage;
    if (requested == ContentClass::kFlash && offered != requested) return kNullFlash;
    return std::string(target);
}

std::string chooseMediaTarget(std::string_view target, bool flash) {
    if (!target.empty()) {
        ContentClass offered = contentClassOfPath(target);
        if (offered == ContentClass::kNone || isMedia(offered)) return std::string(target);
    }
    return flash ? kNullFlash : kNullImage;
}

std::string selfUrl(std::string_view target) {
    if (target.find("://") != std::string_view::npos) return std::string(target);
    std::string url = "http://";
    url += proxySettings().addresses()->selfAddress;
    if (!target.starts_with('/')) url += '/';
    url += target;
    return url;
}

}  // namespace zelk
