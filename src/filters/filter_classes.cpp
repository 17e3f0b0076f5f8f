#include "filters/filter_classes.h"

namespace zelk {

void registerFilterClasses(FilterManager& manager) {
    // No class can be configured yet; each puts its row here when it is built.
    (void)manager;
}

}  // namespace zelk
