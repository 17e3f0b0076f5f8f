#include "upstream/proxy_chooser.h"

#include <atomic>

namespace zelk {

namespace {

// No mappings: an empty list, so the caller connects directly.
class DirectOnly : public ProxyChooser {
public:
    bool chooseProxies(const Endpoint&, std::vector<Endpoint>& proxies, bool& direct) override {
        proxies.clear();
        direct = true;
        return false;
    }
    void adjustRank(const Endpoint&, int) override {}
};

std::atomic<ProxyChooser*> installedChooser{nullptr};

}  // namespace

void setProxyChooser(ProxyChooser* chooser) { installedChooser.store(chooser); }

ProxyChooser& proxyChooser() {
    static DirectOnly directOnly;
    ProxyChooser* chooser = installedChooser.load();
    return chooser ? *chooser : directOnly;
}

}  // namespace zelk
