// The main page and the placeholder of the pages that come later.

#include <string>

#include "admin/page_frame.h"
#include "admin/pages.h"
#include "forms/form_controls.h"

namespace zelk {

void serveMainPage(AdminExchange& exchange) {
    const std::string& user = exchange.userName();
    const std::string address = exchange.clientEndpoint().host;
    std::string content = "<h3>Main Page</h3>\r\nYou are logged in as &ldquo;<b>";
    content += user.empty() ? std::string("Unknown User") : escapeHtml(user);
    content += "</b>&rdquo;";
    if (user != address) content += " from <b>" + escapeHtml(address) + "</b>";
    content += ".<br>\r\nClick here to <a href=\"/logout\">logout</a>.<br><br>";
    // The main page ends its connection whatever the client asked for.
    exchange.endConnection();
    sendFramedPage(exchange, content, page_id::kMain);
}

void servePlaceholder(AdminExchange& exchange, std::string_view title, std::string_view pageId) {
    std::string content = "<h3>" + escapeHtml(title) + "</h3>\r\n";
    content += "This page is not available in this version yet.<br>\r\n";
    sendFramedPage(exchange, content, pageId);
}

}  // namespace zelk
