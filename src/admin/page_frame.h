#pragma once
// The frame around every administration page but the logout: the stylesheet, the logo
// and version, the menu on the left with the current page's entry in red, and the page's
// content on the right. A page is built in memory as one string and sent in one answer.
//
// Free functions; any thread.

#include <string>
#include <string_view>

#include "proxy/admin_site.h"

namespace zelk {

// The page identifiers: the path of the menu entry that a page highlights. "new-filter"
// is in no menu entry, so the new-filter form highlights nothing.
namespace page_id {
inline constexpr std::string_view kMain = "";
inline constexpr std::string_view kFilters = "filters";
inline constexpr std::string_view kNewFilter = "new-filter";
inline constexpr std::string_view kWhitelist = "whitelist";
inline constexpr std::string_view kProxies = "proxies";
inline constexpr std::string_view kToggle = "toggle";
inline constexpr std::string_view kReports = "reports";
}  // namespace page_id

// One menu entry: a relative link to path ("/" for the empty path), its label red when
// path is the page's identifier.
std::string menuLink(std::string_view path, std::string_view label, std::string_view pageId);

// The whole page: head, menu column, content and closing.
std::string framePage(std::string_view content, std::string_view pageId);

// Sends the framed page as text/html; true when it went out whole.
bool sendFramedPage(AdminExchange& exchange, std::string_view content, std::string_view pageId);

}  // namespace zelk
