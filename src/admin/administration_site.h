#pragma once
// The proxy's own web site: the URL table that dispatches an administration path to its
// page, and the pages themselves (the main page, the built-in objects, the logout, the
// filter list and editor, the whitelist, the proxy mappings and the switches). Paths in
// no row are files of the HTTP root directory, which the request handler serves.
//
// The server builds one instance for the life of the process and hands it to every
// request handler among the request services; pages run on the handler threads, many at
// once. The site keeps no state of its own between requests: every page reads the models
// it borrows (the filter manager, the whitelist, the proxy mappings, the published
// switches) when it runs, and each model locks for itself.

#include <string>
#include <string_view>

#include "admin/proxy_mappings.h"
#include "filter/filter_manager.h"
#include "filter/whitelist.h"
#include "proxy/admin_site.h"
#include "traffic/traffic_logger.h"

namespace zelk {

// The models the pages show and change; borrowed, they outlive the site.
struct AdminModels {
    FilterManager& filters;
    Whitelist& whitelist;
    // Null where no mappings can be edited: the mapping pages are then the placeholder.
    ProxyMappings* mappings = nullptr;
    // Null where no traffic is counted: the report pages are then the placeholder.
    const TrafficLogger* traffic = nullptr;
};

class AdministrationSite : public AdminSite {
public:
    explicit AdministrationSite(AdminModels models) : models_(models) {}

    AdminAccess accessOf(std::string_view path) const override;
    void servePage(const std::string& path, AdminExchange& exchange) override;

private:
    AdminModels models_;
    // Serves the built-in objects and the logout page, which the proxy layer keeps.
    DefaultAdminSite builtIns_;
};

}  // namespace zelk
