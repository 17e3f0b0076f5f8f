// Where the request handler meets components that do not exist yet. Each function here is
// the least that keeps forwarding whole, and each is replaced by its real component:
//   filterRequestHead,
//   filterResponseHead -> the filter manager's HTTP action list: always empty, so no
//                         filter ever acts;
//   rawRequestChain,
//   rawResponseChain   -> the raw and external filter chains: bytes pass unchanged;
//   serveAdmin         -> the administration pages: the two built-in objects, the files
//                         of the HTTP root directory and the logout are served; the
//                         pages themselves run their administrative access check and
//                         answer a placeholder until each page's own code lands.
// The whitelist and the block cache have no stand-in: the handler simply has no hit.

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/filter_stream.h"

namespace zelk {

namespace {

// A transparent 1 by 1 GIF.
constexpr unsigned char kNullGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0xff, 0x00, 0xc0, 0xc0,
    0xc0, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
// An empty Flash movie: version 4, 550 by 400, 12 frames per second, one white frame.
constexpr unsigned char kNullSwf[] = {0x46, 0x57, 0x53, 0x04, 0x1e, 0x00, 0x00, 0x00, 0x78, 0x00,
                                      0x05, 0x5f, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x00, 0x0c, 0x01,
                                      0x00, 0x43, 0x02, 0xff, 0xff, 0xff, 0x40, 0x00, 0x00, 0x00};

template <std::size_t N>
std::string_view bytesOf(const unsigned char (&bytes)[N]) {
    return std::string_view(reinterpret_cast<const char*>(bytes), N);
}

// The administration pages, which only administrators may see. The main page, the logout,
// the built-in objects and the files of the HTTP root directory are open to every client.
constexpr std::string_view kAdminPages[] = {"report",
                                            "reports",
                                            "filters",
                                            "update-filter",
                                            "new-filter",
                                            "add-filter",
                                            "whitelist",
                                            "update-whitelist",
                                            "proxies",
                                            "update-proxy-mapping",
                                            "add-proxy-mapping",
                                            "toggle",
                                            "toggle-update"};

bool isAdminPage(std::string_view path) {
    return std::find(std::begin(kAdminPages), std::end(kAdminPages), path) != std::end(kAdminPages);
}

constexpr std::string_view kLogoutPage =
    "<h3>Logging out</h3>\r\n<b>Please close <i>all</i> browser windows</b> (your browser "
    "caches authentication information).\r\nIt matters only if user authentication is "
    "required. For more details see <a href=\"doc/config.html#user\">documentation</a>.";

}  // namespace

FilterVerdict RequestHandler::filterRequestHead() { return {}; }

FilterVerdict RequestHandler::filterResponseHead() { return {}; }

std::unique_ptr<Stream> RequestHandler::rawRequestChain(Stream& body) {
    return std::make_unique<FilterStream>(body);
}

std::unique_ptr<Stream> RequestHandler::rawResponseChain(Stream& body) {
    return std::make_unique<FilterStream>(body);
}

void RequestHandler::serveAdmin() {
    std::string path = requestUrl_.path();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path == "null.gif" || path == "null.swf") {
        drainRequestBody();
        bool sent = path == "null.gif"
                        ? sendContent(bytesOf(kNullGif), "image/gif")
                        : sendContent(bytesOf(kNullSwf), "application/x-shockwave-flash");
        return setState(sent ? kReadingRequest : kDone);
    }
    if (path == "logout") return serveLogout();
    if (isAdminPage(path)) return serveAdminPage(path);
    serveFile();
}

void RequestHandler::serveAdminPage(const std::string& path) {
    // The pages that read a form read the body themselves; until they exist it is drained.
    drainRequestBody();
    if (!checkAccess(true)) return;
    // A placeholder until the page's own code lands; the check above is already the one
    // the real page makes.
    std::string page =
        "<html><body><h3>" + path + "</h3>\r\nThis page is not available yet.</body></html>";
    setState(sendContent(page, "text/html") ? kReadingRequest : kDone);
}

void RequestHandler::serveLogout() {
    drainRequestBody();
    // The next request must log in again: the remembered login goes, and the credentials
    // the browser still sends are refused once.
    if (!userName_.empty()) {
        ProxySettings& settings = proxySettings();
        settings.users()->markLoggedOut(userName_);
        settings.loginCache().remove(userName_);
    }
    sendContent(kLogoutPage, "text/html");
    setState(kDone);
}

}  // namespace zelk
