#include "server/components.h"

namespace zelk {

std::string PathHolderStandIn::path() const {
    LockGuard guard(lock_);
    return path_;
}

void PathHolderStandIn::setPath(const std::string& path) {
    LockGuard guard(lock_);
    path_ = path;
}

}  // namespace zelk
