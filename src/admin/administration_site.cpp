#include "admin/administration_site.h"

#include <algorithm>
#include <iterator>

#include "admin/page_frame.h"
#include "admin/pages.h"
#include "admin/report_pages.h"
#include "admin/request_forgery.h"
#include "proxy/proxy_settings.h"
#include "runtime/log.h"

namespace zelk {

namespace {

enum class Page {
    Main,
    BuiltIn,  // "null.gif", "null.swf", "ca.crt"
    Report,
    Reports,
    Logout,
    Filters,
    UpdateFilter,
    NewFilter,
    AddFilter,
    Whitelist,
    UpdateWhitelist,
    Proxies,
    UpdateProxyMapping,
    AddProxyMapping,
    Toggle,
    ToggleUpdate,
};

struct Route {
    std::string_view path;
    Page page;
    AdminAccess access;
    // The page changes something: it is refused to requests made on behalf of a page of
    // another site.
    bool changes;
};

// The URL table. Every method reaches the same page; a path in no row is a file of the
// HTTP root directory.
constexpr Route kRoutes[] = {
    {"", Page::Main, AdminAccess::Open, false},
    {"null.gif", Page::BuiltIn, AdminAccess::Open, false},
    {"null.swf", Page::BuiltIn, AdminAccess::Open, false},
    {"ca.crt", Page::BuiltIn, AdminAccess::Open, false},
    {"report", Page::Report, AdminAccess::Administrative, false},
    {"reports", Page::Reports, AdminAccess::Administrative, false},
    {"logout", Page::Logout, AdminAccess::Open, true},
    {"filters", Page::Filters, AdminAccess::Administrative, false},
    {"update-filter", Page::UpdateFilter, AdminAccess::Administrative, true},
    {"new-filter", Page::NewFilter, AdminAccess::Administrative, false},
    {"add-filter", Page::AddFilter, AdminAccess::Administrative, true},
    {"whitelist", Page::Whitelist, AdminAccess::Administrative, false},
    {"update-whitelist", Page::UpdateWhitelist, AdminAccess::Administrative, true},
    {"proxies", Page::Proxies, AdminAccess::Administrative, false},
    {"update-proxy-mapping", Page::UpdateProxyMapping, AdminAccess::Administrative, true},
    {"add-proxy-mapping", Page::AddProxyMapping, AdminAccess::Administrative, true},
    {"toggle", Page::Toggle, AdminAccess::Administrative, false},
    {"toggle-update", Page::ToggleUpdate, AdminAccess::Administrative, true},
};

const Route* findRoute(std::string_view path) {
    auto found = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                              [path](const Route& route) { return route.path == path; });
    return found == std::end(kRoutes) ? nullptr : found;
}

}  // namespace

AdminAccess AdministrationSite::accessOf(std::string_view path) const {
    const Route* route = findRoute(path);
    return route != nullptr ? route->access : AdminAccess::File;
}

void AdministrationSite::servePage(const std::string& path, AdminExchange& exchange) {
    const Route* route = findRoute(path);
    if (route == nullptr) {
        exchange.serveFile();
        return;
    }
    if (route->changes && isForeignRequest(exchange.request(), *proxySettings().addresses())) {
        log(LogLevel::Warning, "Refused /" + path + " from " +
                                   exchange.clientEndpoint().toString() +
                                   ", sent on behalf of a page of another site");
        exchange.sendError(403);
        return;
    }
    switch (route->page) {
        case Page::Main:
            return serveMainPage(exchange);
        case Page::BuiltIn:
        case Page::Logout:
            // The built-in objects and the logout page are the proxy layer's.
            return builtIns_.servePage(path, exchange);
        case Page::Report:
            if (!models_.traffic) return servePlaceholder(exchange, "Report", page_id::kReports);
            return serveReport(exchange, *models_.traffic);
        case Page::Reports:
            if (!models_.traffic) return servePlaceholder(exchange, "Reports", page_id::kReports);
            sendFramedPage(exchange, reportFormContent(), page_id::kReports);
            return;
        case Page::Filters:
            return serveFilterEditor(exchange, models_.filters);
        case Page::UpdateFilter:
            return updateFilter(exchange, models_.filters);
        case Page::NewFilter:
            return serveNewFilterForm(exchange, models_.filters);
        case Page::AddFilter:
            return addFilter(exchange, models_.filters);
        case Page::Whitelist:
            return serveWhitelistEditor(exchange, models_.whitelist);
        case Page::UpdateWhitelist:
            return updateWhitelist(exchange, models_.whitelist);
        case Page::Proxies:
        case Page::UpdateProxyMapping:
        case Page::AddProxyMapping:
            if (models_.mappings == nullptr) {
                return servePlaceholder(exchange, "Proxy Mapping Editor", page_id::kProxies);
            }
            if (route->page == Page::Proxies) {
                return serveProxyMappingEditor(exchange, *models_.mappings);
            }
            if (route->page == Page::UpdateProxyMapping) {
                return updateProxyMapping(exchange, *models_.mappings);
            }
            return addProxyMapping(exchange, *models_.mappings);
        case Page::Toggle:
            return serveToggleForm(exchange);
        case Page::ToggleUpdate:
            return updateToggle(exchange);
    }
}

}  // namespace zelk
