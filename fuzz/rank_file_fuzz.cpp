// The rank file ("proxies" in the data directory) read from arbitrary bytes, over mappings
// that name a few proxies, some of which the input may name too. Whatever is read must
// leave ranks that the choice sorts and that write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "forwarding/proxy_manager.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

constexpr const char* kMappings =
    "name = a\r\ninclude = *\r\nproxy = proxy1:8080\r\nproxy = 10.0.0.1:3128\r\n"
    "proxy = cache\r\n\r\n";

std::string written(const ProxyManager& manager) {
    StringStream out;
    if (!manager.writeRanks(out)) std::abort();
    return out.text();
}

void loadMappings(ProxyManager& manager) {
    StringStream mappings(kMappings);
    if (!manager.loadMappings(mappings)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ProxyManager manager{ProxyManager::Options{false}};
    loadMappings(manager);
    StringStream source(std::string(reinterpret_cast<const char*>(data), size));
    (void)manager.loadRanks(source);
    if (manager.ranks().size() != 3) std::abort();

    std::vector<Endpoint> proxies;
    bool direct = false;
    if (!manager.chooseProxies(Endpoint("x.test", 80), proxies, direct) || proxies.size() != 3) {
        std::abort();
    }
    for (const Endpoint& proxy : proxies) {
        manager.adjustRank(proxy, +1);
        manager.adjustRank(proxy, -1);
    }

    std::string first = written(manager);
    ProxyManager again{ProxyManager::Options{false}};
    loadMappings(again);
    StringStream firstSource(first);
    (void)again.loadRanks(firstSource);
    if (written(again) != first) std::abort();
    return 0;
}
