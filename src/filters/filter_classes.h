#pragma once
// The factory table of the filter classes: every class that the user can configure, under
// its type name. The server puts the table into the filter manager when it is created,
// before any filters file is read; a class is offered and loaded only once it is here.

#include "filter/filter_manager.h"

namespace zelk {

// Registers every filter class with the manager (a row already there is replaced).
void registerFilterClasses(FilterManager& manager);

}  // namespace zelk
