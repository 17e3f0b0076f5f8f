// The proxy file ("proxies.cfg") read from arbitrary bytes: records, host entries and proxy
// lines with credentials. Whatever is read must answer for any target without a fault,
// show on the pages without its passwords, and write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "forwarding/proxy_manager.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

std::string written(const ProxyManager& manager) {
    StringStream out;
    if (!manager.writeMappings(out)) std::abort();
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ProxyManager manager{ProxyManager::Options{false}};
    StringStream source(text);
    (void)manager.loadMappings(source);

    std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    const Endpoint targets[] = {Endpoint("www.example.com", 80), Endpoint("a.b", 443),
                                Endpoint::parse(firstLine)};
    for (const Endpoint& target : targets) {
        std::vector<Endpoint> proxies;
        bool direct = false;
        (void)manager.chooseProxies(target, proxies, direct);
        for (const Endpoint& proxy : proxies) {
            (void)manager.proxyAuthorization(target, proxy);
            manager.adjustRank(proxy, -1);
        }
    }
    for (const std::string& name : manager.mappingNames()) {
        (void)manager.mappingForm(name);
        // What the raw view shows reads back with nothing but placeholders for passwords.
        ProxyManager shown{ProxyManager::Options{false}};
        StringStream shownSource(manager.mappingSettingsText(name));
        (void)shown.loadMappings(shownSource);
        for (std::size_t i = 0; i < shown.mappingCount(); ++i) {
            std::optional<ProxyMapping> mapping = shown.mappingAt(i);
            for (const UpstreamProxy& proxy : mapping->proxies()) {
                if (proxy.hasCredentials() && proxy.password != kPasswordPlaceholder) std::abort();
            }
        }
    }

    std::string first = written(manager);
    ProxyManager again{ProxyManager::Options{false}};
    StringStream firstSource(first);
    (void)again.loadMappings(firstSource);
    if (again.mappingCount() != manager.mappingCount() || written(again) != first) std::abort();
    if (again.ranks().size() != manager.ranks().size()) std::abort();
    return 0;
}
