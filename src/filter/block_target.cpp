#include "filter/block_target.h"

#include "proxy/proxy_settings.h"

namespace zelk {

std::string selfUrl(std::string_view target) {
    if (target.find("://") != std::string_view::npos) return std::string(target);
    std::string url = "http://";
    url += proxySettings().addresses()->selfAddress;
    if (!target.starts_with('/')) url += '/';
    url += target;
    return url;
}

}  // namespace zelk
