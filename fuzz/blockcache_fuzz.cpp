// The "blockcache" file read from arbitrary bytes. What is read must write out and read
// back to the same text, and the entries must answer lookups without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter/block_cache.h"
#include "runtime/date_time.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

// One clock for every load, so that no entry crosses the week's limit between two.
const DateTime kNow{2024, 3, 5, 10, 0, 0};

std::string written(BlockCache& cache) {
    StringStream out;
    if (!cache.writeTo(out)) std::abort();
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    BlockCache cache(0);
    StringStream source(text);
    int damaged = 0;
    (void)cache.load(source, kNow, &damaged);
    if (damaged < 0) std::abort();

    // URLs to look up: typical ones, and the input's first line read as one.
    std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    for (const Url& url : {Url("http://ads.example.com/banner/x.gif"), Url("http://a.b:8080/"),
                           Url(firstLine), Url(firstLine, true)}) {
        (void)cache.lookup(url, "");
        (void)cache.lookup(url, "alice");
    }

    std::string first = written(cache);
    BlockCache again(0);
    StringStream firstSource(first);
    int damagedAgain = 0;
    (void)again.load(firstSource, kNow, &damagedAgain);
    if (damagedAgain != 0 || again.size() != cache.size() || written(again) != first) {
        std::abort();
    }
    return 0;
}
