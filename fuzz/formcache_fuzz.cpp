// The "formcache" file read from arbitrary bytes. What is read must write out and read
// back to the same text, and lookups must answer without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/form_cache.h"
#include "runtime/date_time.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

// One clock for every load, so that no page crosses the 62 days between two.
const DateTime kNow{2024, 3, 5, 10, 0, 0};

std::string written(FormCache& cache) {
    StringStream out;
    if (!cache.writeTo(out, kNow)) std::abort();
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FormCache cache;
    StringStream source(text);
    cache.loadFrom(source, kNow);
    if (cache.isModified()) std::abort();

    std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    for (const Url& page : {Url("http://www.example.com/login"), Url(firstLine, true)}) {
        (void)cache.lookupValue("", page, "login");
        (void)cache.lookupValue("alice", page, firstLine);
    }

    std::string first = written(cache);
    FormCache again;
    StringStream firstSource(first);
    again.loadFrom(firstSource, kNow);
    if (written(again) != first) std::abort();
    return 0;
}
