#include "server/components.h"

namespace zelk {

ServerComponents::ServerComponents() {
    filterManager.setDeactivationHandler(
        [&cache = blockCache](const std::string& filter) { return cache.removeFilter(filter); });
}

std::string PathHolderStandIn::path() const {
    LockGuard guard(lock_);
    return path_;
}

void PathHolderStandIn::setPath(const std::string& path) {
    LockGuard guard(lock_);
    path_ = path;
}

}  // namespace zelk
