#pragma once
// The pages of the administration site, one group per file, as the site's URL table calls
// them. Each page answers its request once through the exchange; a page for
// administrators is called only after the administrative check has passed, and a page
// that changes something only after the request-forgery check. Pages that read a form
// read it first and change nothing when it is refused.

#include <string_view>

#include "admin/proxy_mappings.h"
#include "filter/filter_manager.h"
#include "filter/whitelist.h"
#include "proxy/admin_site.h"

namespace zelk {

// site_pages.cpp: the main page, and the framed placeholder of a page that is not here yet.
void serveMainPage(AdminExchange& exchange);
void servePlaceholder(AdminExchange& exchange, std::string_view title, std::string_view pageId);

// filter_pages.cpp: "filters", "update-filter", "new-filter", "add-filter".
void serveFilterEditor(AdminExchange& exchange, FilterManager& manager);
void updateFilter(AdminExchange& exchange, FilterManager& manager);
void serveNewFilterForm(AdminExchange& exchange, FilterManager& manager);
void addFilter(AdminExchange& exchange, FilterManager& manager);

// whitelist_pages.cpp: "whitelist", "update-whitelist".
void serveWhitelistEditor(AdminExchange& exchange, Whitelist& whitelist);
void updateWhitelist(AdminExchange& exchange, Whitelist& whitelist);

// proxy_mapping_pages.cpp: "proxies", "update-proxy-mapping", "add-proxy-mapping".
void serveProxyMappingEditor(AdminExchange& exchange, ProxyMappings& mappings);
void updateProxyMapping(AdminExchange& exchange, ProxyMappings& mappings);
void addProxyMapping(AdminExchange& exchange, ProxyMappings& mappings);

// toggle_pages.cpp: "toggle", "toggle-update".
void serveToggleForm(AdminExchange& exchange);
void updateToggle(AdminExchange& exchange);

}  // namespace zelk
