// The program as users run it, with one filter class more: the tests' own "Test Filter",
// so that the browser test can create and edit a filter before the real filter classes
// are registered in the program. Everything else is the entry point of zelk.

#include <memory>
#include <string>

#include "filter/filter_manager.h"
#include "startup/entry.h"
#include "support/filter/test_filter.h"

int main(int argc, char** argv) {
    zelk::FilterManager::instance().registerType(
        std::string(zelk::test::TestFilter::kTypeName),
        [] { return std::make_unique<zelk::test::TestFilter>(); });
    return zelk::runEntry(argc, argv);
}
