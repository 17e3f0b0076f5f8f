#include "proxy/admin_site.h"

#include <algorithm>
#include <iterator>

#include "proxy/proxy_settings.h"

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

// The administration pages, which only administrators may see. The logout and the
// built-in objects are open to every client; the main page is the HTTP root's index
// until it has its own code.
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

AdminAccess DefaultAdminSite::accessOf(std::string_view path) const {
    // Every client that trusts the proxy's certificate authority must be able to fetch it.
    if (path == "null.gif" || path == "null.swf" || path == "logout" ||
        path == kCaCertificatePage) {
        return AdminAccess::Open;
    }
    if (isAdminPage(path)) return AdminAccess::Administrative;
    return AdminAccess::File;
}

void DefaultAdminSite::servePage(const std::string& path, AdminExchange& exchange) {
    if (path == "null.gif") {
        exchange.sendContent(bytesOf(kNullGif), "image/gif");
    } else if (path == "null.swf") {
        exchange.sendContent(bytesOf(kNullSwf), "application/x-shockwave-flash");
    } else if (path == kCaCertificatePage) {
        // Only while inspection is on; the authority's key never leaves its file.
        std::shared_ptr<const InspectionSettings> inspection = proxySettings().inspection();
        if (inspection && !inspection->caCertificatePem.empty()) {
            exchange.sendContent(inspection->caCertificatePem, "application/x-x509-ca-cert");
        } else {
            exchange.sendError(404);
        }
    } else if (path == "logout") {
        exchange.logOut();
        exchange.sendContent(kLogoutPage, "text/html");
        exchange.endConnection();
    } else {
        // A placeholder until the page's own code lands; the handler has already made the
        // administrative check that the real page needs.
        exchange.sendContent(
            "<html><body><h3>" + path + "</h3>\r\nThis page is not available yet.</body></html>",
            "text/html");
    }
}

}  // namespace zelk
