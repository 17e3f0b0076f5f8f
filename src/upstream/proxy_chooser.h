#pragma once
// The choice of upstream proxies for a server connection. The forwarding library, which
// owns the proxy mappings and their ranks, sits above this one: it implements
// ProxyChooser, and the server passes its manager to every ServerConnection through the
// request services. DirectOnlyChooser, the default, lists no proxies, so every target is
// connected directly. Called from every handler thread, so a chooser locks for itself.
//
// The target is passed as the Endpoint the connection is for; the manager matches its
// mappings against the URL "http://" + target text + "/", which it builds itself.

#include <string>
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
    // The value of the "Proxy-Authorization" header that requests and CONNECTs for target
    // carry to proxy (one that chooseProxies listed for it); empty when that proxy is used
    // without credentials, as it is by default. A secret: never logged or shown.
    virtual std::string proxyAuthorization(const Endpoint& target, const Endpoint& proxy) {
        (void)target;
        (void)proxy;
        return {};
    }
};

// No mappings: an empty list, so the caller connects directly.
class DirectOnlyChooser : public ProxyChooser {
public:
    bool chooseProxies(const Endpoint& target, std::vector<Endpoint>& proxies,
                       bool& direct) override;
    void adjustRank(const Endpoint&, int) override {}
};

}  // namespace zelk
