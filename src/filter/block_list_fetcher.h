#pragma once
// The proxy's own way to fetch block list subscriptions: a GET over its server
// connections, directly or through the upstream proxies it would use for a client, with
// the server time-out. Only whole 200 answers count; a body cut short by the server, one
// larger than kMaxBody, or any other status is a failure with its reason.
//
// An "https" address is fetched over TLS, through a CONNECT tunnel where an upstream proxy
// is chosen. The server is checked as inspected tunnels check theirs: its chain against
// the system's trust store plus the extra bundle ("https_trust_file"), and its name; a
// server that fails a check is never read from, and the saved copy stays in use.
//
// Borrows what it connects with; used by one fetch at a time.

#include <memory>
#include <string>

#include "filter/block_list_subscriptions.h"
#include "http/http_message.h"
#include "http/url.h"
#include "tls/tls_stream.h"
#include "upstream/connection_pool.h"
#include "upstream/proxy_chooser.h"
#include "upstream/traffic_sink.h"
#include "upstream/upstream_settings.h"

namespace zelk {

class ServerBlockListFetcher : public BlockListFetcher {
public:
    static constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

    // trustFile: the PEM bundle trusted besides the system's store; empty for none.
    ServerBlockListFetcher(ConnectionPool& pool, ProxyChooser& chooser, TrafficSink& traffic,
                           const UpstreamSettings& settings, std::string trustFile = {})
        : pool_(pool),
          chooser_(chooser),
          traffic_(traffic),
          settings_(settings),
          trustFile_(std::move(trustFile)) {}

    bool fetch(const std::string& url, std::string& body, std::string& reason) override;

private:
    bool fetchPlain(const Url& url, std::string& body, std::string& reason);
    bool fetchSecure(const Url& url, std::string& body, std::string& reason);
    // Sends the request on connection and reads a whole 200 answer's body.
    static bool exchange(Stream& connection, const HttpRequest& request, std::string& body,
                         std::string& reason);

    ConnectionPool& pool_;
    ProxyChooser& chooser_;
    TrafficSink& traffic_;
    const UpstreamSettings& settings_;
    const std::string trustFile_;
    // Made at the first https fetch, as the bundle is read then.
    std::shared_ptr<tls::ClientContext> tlsContext_;
};

}  // namespace zelk
