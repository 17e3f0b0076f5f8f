#pragma once
// The choice of upstream proxies for a server connection. The forwarding library, which
// owns the proxy mappings and their ranks, sits above this one: it installs its manager
// here at start. Until then the stand-in lists no proxies, so every target is connected
// directly. Called from every handler thread, so an installed chooser locks for itself.
//
// The target is passed as the Endpoint the connection is for; the manager matches its
// mappings against the URL "http://" + target text + "/", which it builds itself.

#include <vector>

#include "net/endpoint.h"

namespace zelk {

class ProxyChooser {
public:
    ProxyChooser() = default;
    ProxyChooser(const ProxyChooser&) = delete;
    ProxyChooser& operator=(const ProxyChooser&) = delete;
    virtual ~ProxyChooser() = default;

    // The upstream proxies to try for target, best first, and whether a direct
    // connection is allowed when all of them fail. True when the list is not empty.
    virtual bool chooseProxies(const Endpoint& target, std::vector<Endpoint>& proxies,
                               bool& direct) = 0;
    // The result of one connection attempt to a proxy: +1 success, -1 failure.
    virtual void adjustRank(const Endpoint& proxy, int delta) = 0;
};

// Installs the chooser (borrowed: it must outlive every connect). Null restores the
// stand-in that lists no proxies.
void setProxyChooser(ProxyChooser* chooser);

// The installed chooser, or the stand-in.
ProxyChooser& proxyChooser();

}  // namespace zelk
