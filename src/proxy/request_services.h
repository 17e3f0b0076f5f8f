#pragma once
// The services a request handler works with, in one bundle: the published settings, the
// pool of server connections, the choice of upstream proxies, the traffic accounting,
// the filters and the proxy's own site. The server builds one bundle and hands it to each
// handler it starts; tests build their own with fakes.
//
// The bundle only borrows the services. Handlers hold it through a shared pointer whose
// owner keeps the services alive (the server's shares the ownership of its components),
// so a handler that outlives its serving period still finds them. The services are used
// from every handler thread at once, and each locks for itself.

#include "proxy/admin_site.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_filters.h"
#include "upstream/connection_pool.h"
#include "upstream/proxy_chooser.h"
#include "upstream/traffic_sink.h"

namespace zelk {

struct RequestServices {
    ProxySettings& settings;
    ConnectionPool& pool;
    ProxyChooser& chooser;
    TrafficSink& traffic;
    RequestFilters& filters;
    AdminSite& admin;
};

}  // namespace zelk
