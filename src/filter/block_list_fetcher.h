#pragma once
// The proxy's own way to fetch block list subscriptions: a GET over its server
// connections, directly or through the upstream proxies it would use for a client, with
// the server time-out. Only whole 200 answers count; a body cut short by the server, one
// larger than kMaxBody, or any other status is a failure with its reason.
//
// Only "http" addresses can be fetched: the proxy speaks no TLS to servers yet, so an
// "https" subscription fails with a reason saying so (and its saved copy, if any, stays
// in use).
//
// Borrows what it connects with; used by one fetch at a time.

#include <string>

#include "filter/block_list_subscriptions.h"
#include "upstream/connection_pool.h"
#include "upstream/proxy_chooser.h"
#include "upstream/traffic_sink.h"
#include "upstream/upstream_settings.h"

namespace zelk {

class ServerBlockListFetcher : public BlockListFetcher {
public:
    static constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

    ServerBlockListFetcher(ConnectionPool& pool, ProxyChooser& chooser, TrafficSink& traffic,
                           const UpstreamSettings& settings)
        : pool_(pool), chooser_(chooser), traffic_(traffic), settings_(settings) {}

    bool fetch(const std::string& url, std::string& body, std::string& reason) override;

private:
    ConnectionPool& pool_;
    ProxyChooser& chooser_;
    TrafficSink& traffic_;
    const UpstreamSettings& settings_;
};

}  // namespace zelk
