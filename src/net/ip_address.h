#pragma once
// IpAddress: an IPv4 address as the proxy keeps it (network byte order, 0 = every local
// address), the rule that turns host text into one, and the addresses of this machine.
// A plain value, used from any thread; lookups are serialised by the one resolverLock.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/lock.h"

namespace zelk {

class IpAddress;

// Asks the name service for every IPv4 address of a name; false when there is none.
using HostLookup = std::function<bool(const std::string& name, std::vector<IpAddress>& addresses)>;

class IpAddress {
public:
    constexpr IpAddress() = default;
    constexpr explicit IpAddress(std::uint32_t networkOrder) : value_(networkOrder) {}
    static IpAddress fromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress loopback() { return fromBytes(127, 0, 0, 1); }

    std::uint32_t value() const { return value_; }
    bool isAny() const { return value_ == 0; }
    // Dotted quad, "0.0.0.0" for the wildcard.
    std::string toString() const;

    // The resolution rule of connect, listen and configuration values: "*" is the
    // wildcard, a dotted quad is itself, "localhost" (exactly) is 127.0.0.1 without a
    // lookup, anything else is looked up under resolverLock and its first address taken.
    // False when the name has no IPv4 address (socket error platform::kUnknownHost);
    // address is left unchanged then.
    [[nodiscard]] static bool resolve(const std::string& host, IpAddress& address);
    [[nodiscard]] static bool resolve(const std::string& host, IpAddress& address,
                                      const HostLookup& lookup);

    friend bool operator==(IpAddress, IpAddress) = default;

private:
    std::uint32_t value_ = 0;
};

// The system's name service (hosts file, DNS). Call it under resolverLock.
bool systemHostLookup(const std::string& name, std::vector<IpAddress>& addresses);

// Serialises every name lookup of the process; created on first use.
Lock& resolverLock();

// The IPv4 addresses by which this machine is known: those of its interfaces that are up
// (loopback left out), followed by the further addresses its host name resolves to (which
// may be loopback ones when the hosts file says so). Empty when neither can be read.
std::vector<IpAddress> localAddressList();
// The first of localAddressList, or the wildcard when the list is empty.
IpAddress firstLocalAddress();

}  // namespace zelk
