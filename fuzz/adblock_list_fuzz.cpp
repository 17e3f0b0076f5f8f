// A block list in the Adblock syntax read from arbitrary bytes. Every rule taken must be a
// template of one of the two sets, and the sets must answer lookups without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter/adblock_list.h"
#include "http/url.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    BlockListRules rules = readAdblockList(text);
    if (rules.taken != rules.include.size() + rules.exclude.size() + rules.includePaths.size() +
                           rules.excludePaths.size()) {
        std::abort();
    }

    std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    for (const Url& url : {Url("http://ads.example.com/banner/x.gif?a=1"), Url("http://a.b/"),
                           Url(firstLine), Url(firstLine, true)}) {
        (void)rules.blocks(url);
        (void)rules.excludes(url);
    }
    return 0;
}
