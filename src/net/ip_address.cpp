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

IpAddress IpAddress::fromIpv6(const Ipv6Bytes& bytes) {
    IpAddress address;
    address.ipv6_ = true;
    address.bytes_ = bytes;
    return address;
}

IpAddress IpAddress::ipv6Loopback() {
    Ipv6Bytes bytes{};
    bytes[15] = 1;
    return fromIpv6(bytes);
}

bool IpAddress::isAny() const { return ipv6_ ? bytes_ == Ipv6Bytes{} : value_ == 0; }

bool IpAddress::isLoopback() const {
    if (ipv6_) return *this == ipv6Loopback();
    unsigned char first;
    std::memcpy(&first, &value_, 1);
    return first == 127;
}

IpAddress IpAddress::unmapped() const {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!ipv6_ || std::memcmp(bytes_.data(), kMapped, sizeof kMapped) != 0) return *this;
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + 12, sizeof value);
    return IpAddress(value);
}

std::string IpAddress::toString() const {
    return ipv6_ ? platform::formatIpv6(bytes_) : platform::formatIpv4(value_);
}

namespace {

bool isBracketed(std::string_view text) {
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

}  // namespace

bool IpAddress::parseLiteral(std::string_view text, IpAddress& address) {
    std::uint32_t value;
    if (platform::parseIpv4(std::string(text), value)) {
        address = IpAddress(value);
        return true;
    }
    if (isBracketed(text)) text = text.substr(1, text.size() - 2);
    Ipv6Bytes bytes;
    if (!platform::parseIpv6(std::string(text), bytes)) return false;
    address = fromIpv6(bytes);
    return true;
}

bool IpAddress::resolve(const std::string& host, IpAddress& address) {
    return resolve(host, address, systemHostLookup);
}

bool IpAddress::resolve(const std::string& host, IpAddress& address, const HostLookup& lookup) {
    if (host == "*") {
        address = IpAddress();
        return true;
    }
    if (parseLiteral(host, address)) return true;
    if (host == "localhost") {
        address = loopback();
        return true;
    }
    std::vector<IpAddress> found;
    bool ok = false;
    if (!isBracketed(host)) {
        LockGuard guard(resolverLock());
        ok = lookup(host, found);
    }
    // IPv4 first, as a name with addresses of both families has always been reached.
    auto chosen =
        std::find_if(found.begin(), found.end(), [](const IpAddress& a) { return !a.isIpv6(); });
    if (chosen == found.end()) chosen = found.begin();
    if (!ok || chosen == found.end()) {
        platform::setLastError(platform::kUnknownHost);
        return false;
    }
    address = *chosen;
    return true;
}

bool IpAddress::resolveIpv6(const std::string& host, IpAddress& address) {
    return resolveIpv6(host, address, systemIpv6HostLookup);
}

bool IpAddress::resolveIpv6(const std::string& host, IpAddress& address, const HostLookup& lookup) {
    IpAddress literal;
    if (host == "*" || host == "localhost" || isBracketed(host) || parseLiteral(host, literal)) {
        return false;
    }
    std::vector<IpAddress> found;
    bool ok;
    {
        LockGuard guard(resolverLock());
        ok = lookup(host, found);
    }
    auto chosen =
        std::find_if(found.begin(), found.end(), [](const IpAddress& a) { return a.isIpv6(); });
    if (!ok || chosen == found.end()) {
        platform::setLastError(platform::kUnknownHost);
        return false;
    }
    address = *chosen;
    return true;
}

bool systemHostLookup(const std::string& name, std::vector<IpAddress>& addresses) {
    std::vector<std::uint32_t> values;
    addresses.clear();
    if (platform::lookupHost(name, values)) {
        for (std::uint32_t value : values) addresses.emplace_back(value);
        return true;
    }
    return systemIpv6HostLookup(name, addresses);
}

bool systemIpv6HostLookup(const std::string& name, std::vector<IpAddress>& addresses) {
    std::vector<IpAddress::Ipv6Bytes> values;
    addresses.clear();
    bool ok = platform::lookupHostIpv6(name, values);
    for (const IpAddress::Ipv6Bytes& value : values)
        addresses.push_back(IpAddress::fromIpv6(value));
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
    std::vector<IpAddress::Ipv6Bytes> values6;
    if (platform::interfaceAddressesIpv6(values6)) {
        for (const IpAddress::Ipv6Bytes& value : values6) {
            list.push_back(IpAddress::fromIpv6(value));
        }
    }
    return list;
}

IpAddress firstLocalAddress() {
    std::vector<IpAddress> list = localAddressList();
    return list.empty() ? IpAddress() : list.front();
}

}  // namespace zelk
