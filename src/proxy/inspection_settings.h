#pragma once
// What looking into HTTPS tunnels needs, published as one snapshot while it is switched
// on (the "https_inspection" setting) and absent otherwise: the proxy's TLS side towards
// clients, its TLS client towards servers, and the hosts never inspected.

#include <functional>
#include <memory>
#include <string>

#include "http/url.h"
#include "proxy/inspected_server_pool.h"
#include "tls/tls_stream.h"

namespace zelk {

struct InspectionSettings {
    std::shared_ptr<const tls::ServerContext> toClients;
    std::shared_ptr<const tls::ClientContext> toServers;
    // The authority's certificate (PEM), which the admin site serves; never its key.
    std::string caCertificatePem;
    // Whether a tunnel to the url (scheme "https", the CONNECT host and port) is relayed
    // untouched; none is when unset.
    std::function<bool(const Url&)> bypassed;
    // The TLS connections to servers kept under these settings.
    std::shared_ptr<InspectedServerPool> servers = std::make_shared<InspectedServerPool>();
};

}  // namespace zelk
