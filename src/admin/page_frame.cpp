#include "admin/page_frame.h"

#include "forms/form_controls.h"

namespace zelk {

namespace {

// Everything before the first menu entry: the head and the top of the menu column.
constexpr std::string_view kHead =
    "<html>\r\n"
    "<head>\r\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"doc/style.css\"/>\r\n"
    "<style type=\"text/css\">\r\n"
    "<!--\r\n"
    "a:link {color: navy; text-decoration: none;}\r\n"
    "a:visited {color: navy; text-decoration: none;}\r\n"
    "a:hover {color: blue; text-decoration: none;}\r\n"
    "a:active {color: navy; text-decoration: none;}\r\n"
    "a:focus {color: navy; text-decoration: none;}\r\n"
    "body {margin: 0;}\r\n"
    "-->\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<table border=0 cellpadding=0 cellspacing=0 bgcolor=white height=100% width=100%>\r\n"
    "<tr valign=\"top\">\r\n"
    "<td width=170>\r\n"
    "<br>\r\n"
    "<center>\r\n"
    "<img src=\"zelk.jpg\"><br>\r\n"
    "<b><font face=Arial color=#909090>Version&nbsp;1.3.0</font>\r\n"
    "<br><br>\r\n"
    "<table border=0><tr><td><b>";

constexpr std::string_view kContentStart =
    "</b></td></tr></table>\r\n"
    "</center>\r\n"
    "</b>\r\n"
    "<br>\r\n"
    "</td>\r\n"
    "<td>\r\n"
    "<table border=0 cellpadding=13 cellspacing=0 height=100% width=100%>\r\n"
    "<tr valign=\"top\">\r\n"
    "<td>\r\n";

constexpr std::string_view kClosing =
    "</td>\r\n"
    "</tr>\r\n"
    "</table>\r\n"
    "</td>\r\n"
    "</tr>\r\n"
    "</table>\r\n"
    "</body>\r\n"
    "</html>\r\n";

}  // namespace

std::string menuLink(std::string_view path, std::string_view label, std::string_view pageId) {
    const bool current = path == pageId;
    std::string link = "<a href=\"";
    link += path.empty() ? std::string_view("/") : path;
    link += "\"><font face=\"Arial\" size=3>";
    if (current) link += "<font color=red>";
    link += escapeHtml(label);
    if (current) link += "</font>";
    link += "</font></a><br>\r\n";
    return link;
}

std::string framePage(std::string_view content, std::string_view pageId) {
    std::string page;
    page.reserve(kHead.size() + kContentStart.size() + content.size() + kClosing.size() + 1024);
    page += kHead;
    page += menuLink("", "home", pageId);
    page += menuLink("doc/index.html", "manual", pageId);
    page += "<br>\r\n";
    page += menuLink("toggle", "toggle", pageId);
    page += menuLink("filters", "filters", pageId);
    page += menuLink("whitelist", "whitelist", pageId);
    page += menuLink("proxies", "forwarding", pageId);
    page += menuLink("reports", "reports", pageId);
    page += "<br>\r\n";
    page += menuLink("logout", "logout", pageId);
    page += kContentStart;
    page += content;
    page += kClosing;
    return page;
}

bool sendFramedPage(AdminExchange& exchange, std::string_view content, std::string_view pageId) {
    return exchange.sendContent(framePage(content, pageId), "text/html");
}

}  // namespace zelk
