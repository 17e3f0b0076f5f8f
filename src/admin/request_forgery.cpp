#include "admin/request_forgery.h"

#include <string>

#include "http/url.h"
#include "proxy/request_handler.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// An empty host would read as the proxy itself, so a text that is no absolute http URL
// ("null", a bare path, another scheme) names a page elsewhere.
bool namesTheProxy(const std::string& text, const AddressSettings& addresses) {
    Url url(trim(text));
    return url.scheme() == "http" && !url.host().empty() && isAdminRequest(url, addresses);
}

}  // namespace

bool isForeignRequest(const HttpRequest& request, const AddressSettings& addresses) {
    if (equalsNoCase(trim(request.get("Sec-Fetch-Site")), "cross-site")) return true;
    if (request.has("Origin")) return !namesTheProxy(request.get("Origin"), addresses);
    if (request.has("Referer")) return !namesTheProxy(request.get("Referer"), addresses);
    return false;
}

}  // namespace zelk
