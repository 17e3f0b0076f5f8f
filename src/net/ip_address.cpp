#include "net/ip_address.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/process_info.h"
#include "platform/socket.h"

namespace zelk {

IpAddress IpAddress::fromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    // Network byte order is the order of the bytes in memory, whatever the host's order.
    const std::array<std::uint8_t, 4> bytes{a, b, c, d};
    std::uint32_t value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return IpAddress(value);
}

std::string IpAddress::toString() const { return platform::formatIpv4(value_); }

bool IpAddress::resolve(const std::string& host, IpAddress& address) {
    return resolve(host, address, systemHostLookup);
}

bool IpAddress::resolve(const std::string& host, IpAddress& address, const HostLookup& lookup) {
    if (host == "*") {
        address = IpAddress();
        return true;
    }
    std::uint32_t value;
    if (platform::parseIpv4(host, value)) {
        address = IpAddress(value);
        return true;
    }
    if (host == "localhost") {
        address = loopback();
        return true;
    }
    std::vector<IpAddress> found;
    bool ok;
    {
        LockGuard guard(resolverLock());
        ok = lookup(host, found);
    }
    if (!ok || found.empty()) {
        platform::setLastError(platform::kUnknownHost);
        return false;
    }
    address = found.front();
    return true;
}

bool systemHostLookup(const std::string& name, std::vector<IpAddress>& addresses) {
    std::vector<std::uint32_t> values;
    bool ok = platform::lookupHost(name, values);
    addresses.clear();
    for (std::uint32_t value : values) addresses.emplace_back(value);
    return ok;
}

Lock& resolverLock() {
    static Lock lock;
    return lock;
}

std::vector<IpAddress> localAddressList() {
    std::vector<std::uint32_t> values;
    if (!platform::interfaceAddresses(values)) values.clear();
    std::string name = platform::hostName();
    if (!name.empty()) {
        std::vector<std::uint32_t> named;
        bool found;
        {
            LockGuard guard(resolverLock());
            found = platform::lookupHost(name, named);
        }
        if (found) {
            for (std::uint32_t value : named) {
                if (std::find(values.begin(), values.end(), value) == values.end()) {
                    values.push_back(value);
                }
            }
        }
    }
    std::vector<IpAddress> list;
    for (std::uint32_t value : values) list.emplace_back(value);
    return list;
}

IpAddress firstLocalAddress() {
    std::vector<IpAddress> list = localAddressList();
    return list.empty() ? IpAddress() : list.front();
}

}  // namespace zelk
