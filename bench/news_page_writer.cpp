// Writes the 1 MB news-like page of the tests to standard output, for the benchmarks that
// serve it from a real origin (bench/html_proxy_bench.sh builds and runs it).
#include <cstdio>

#include "support/runtime/html_pages.h"

int main() {
    std::string page = zelk::test::newsPage();
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
