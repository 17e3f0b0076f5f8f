#include "upstream/proxy_chooser.h"

namespace zelk {

bool DirectOnlyChooser::chooseProxies(const Endpoint&, std::vector<Endpoint>& proxies,
                                      bool& direct) {
    proxies.clear();
    direct = true;
    return false;
}

}  // namespace zelk
