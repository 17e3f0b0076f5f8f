#pragma once
// IpAddress: an IPv4 or IPv6 address as the proxy keeps it (network byte order; the IPv4
// wildcard 0 stands for every local address), the rule that turns host text into one, and
// the addresses of this machine. A plain value, used from any thread; lookups are
// serialised by the one resolverLock.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/lock.h"

namespace zelk {

class IpAddress;

// Asks the name service for the addresses of a name; false when there is none.
using HostLookup = std::function<bool(const std::string& name, std::vector<IpAddress>& addresses)>;

class IpAddress {
public:
    using Ipv6Bytes = std::array<std::uint8_t, 16>;

    constexpr IpAddress() = default;
    constexpr explicit IpAddress(std::uint32_t networkOrder) : value_(networkOrder) {}
    static IpAddress fromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress fromIpv6(const Ipv6Bytes& bytes);
    static IpAddress loopback() { return fromBytes(127, 0, 0, 1); }
    static IpAddress ipv6Loopback();

    bool isIpv6() const { return ipv6_; }
    // The IPv4 address; 0 for an IPv6 one.
    std::uint32_t value() const { return value_; }
    // The IPv6 address; all zero for an IPv4 one.
    const Ipv6Bytes& ipv6Bytes() const { return bytes_; }
    // The wildcard of either family.
    bool isAny() const;
    // 127.0.0.0/8 or ::1.
    bool isLoopback() const;
    // The IPv4 address of an IPv4-mapped IPv6 one (::ffff:a.b.c.d); any other unchanged.
    IpAddress unmapped() const;
    // Dotted quad ("0.0.0.0" for the wildcard), or the shortest IPv6 text ("::1").
    std::string toString() const;

    // An address written as such, without a lookup: a dotted quad, or an IPv6 text alone or
    // in the brackets of a URL ("[::1]"). False, address unchanged, for anything else.
    [[nodiscard]] static bool parseLiteral(std::string_view text, IpAddress& address);

    // The resolution rule of connect, listen and configuration values: "*" is the
    // wildcard, a dotted quad is itself, "localhost" (exactly) is 127.0.0.1 without a
    // lookup, an IPv6 text (bracketed or not) is itself, and anything else is looked up
    // under resolverLock: its first IPv4 address, or its first IPv6 one when it has no
    // IPv4 address. False when there is none (socket error platform::kUnknownHost);
    // address is left unchanged then. Brackets around anything but an IPv6 text are not a
    // name: they fail without a lookup.
    [[nodiscard]] static bool resolve(const std::string& host, IpAddress& address);
    [[nodiscard]] static bool resolve(const std::string& host, IpAddress& address,
                                      const HostLookup& lookup);
    // The first IPv6 address of a name, looked up under resolverLock: where a connect goes
    // on when the name's IPv4 address cannot be reached. False for the forms that resolve
    // handles without a lookup and for a name without an IPv6 address.
    [[nodiscard]] static bool resolveIpv6(const std::string& host, IpAddress& address);
    [[nodiscard]] static bool resolveIpv6(const std::string& host, IpAddress& address,
                                          const HostLookup& lookup);

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    std::uint32_t value_ = 0;
    bool ipv6_ = false;
    Ipv6Bytes bytes_{};
};

// The system's name service (hosts file, DNS). Its IPv4 addresses, or its IPv6 ones when
// it has no IPv4 address: a name with IPv4 addresses costs the one query it always has.
// Call it under resolverLock.
bool systemHostLookup(const std::string& name, std::vector<IpAddress>& addresses);
// The name's IPv6 addresses only. Call it under resolverLock.
bool systemIpv6HostLookup(const std::string& name, std::vector<IpAddress>& addresses);

// Serialises every name lookup of the process; created on first use.
Lock& resolverLock();

// The addresses by which this machine is known: the IPv4 addresses of its interfaces that
// are up (loopback left out), the further IPv4 addresses its host name resolves to (which
// may be loopback ones when the hosts file says so), then the IPv6 addresses of its
// interfaces that are up (loopback left out). Empty when none can be read.
std::vector<IpAddress> localAddressList();
// The first of localAddressList, or the wildcard when the list is empty.
IpAddress firstLocalAddress();

}  // namespace zelk
