#pragma once
// Which client machines may use the proxy and its administration pages. The configuration
// builds two IpAccessLists (clients, administrators) when it is applied and hands them to
// the request handlers, which only read them from then on; checkAccess is the decision
// every request passes before anything else is done for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_address.h"

namespace zelk {

// A closed range of IPv4 addresses, compared as unsigned numbers in host byte order, or
// of IPv6 addresses, compared as 128-bit numbers; the range that "*" stands for holds
// addresses of both families. A range never holds an address of a family it has no
// bounds for.
class IpRange {
public:
    using Ipv6Bytes = IpAddress::Ipv6Bytes;

    constexpr IpRange() = default;
    constexpr IpRange(std::uint32_t low, std::uint32_t high) : low_(low), high_(high) {}
    static constexpr IpRange ipv6(const Ipv6Bytes& low, const Ipv6Bytes& high) {
        return IpRange(false, 0, 0, true, low, high);
    }
    // The IPv4 range with the IPv6 range of the same shape: every address but the
    // wildcard and the all-ones one of each family.
    static constexpr IpRange everyAddress() {
        Ipv6Bytes low{};
        low[15] = 1;
        Ipv6Bytes high{};
        for (auto& b : high) b = 0xFF;
        high[15] = 0xFE;
        return IpRange(true, 0x00000001u, 0xFFFFFFFEu, true, low, high);
    }

    // "low-high", "base/dotted.mask", "base/n" with n from 0 (every address) to 32, or a
    // single address. Every address part is resolved as connect resolves hosts, so names
    // and "localhost" are accepted; one that cannot be resolved counts as 255.255.255.255.
    // IPv6 addresses (bare or in brackets) take the same forms, with a prefix length from
    // 0 to 128 and no dotted mask. False, with range unchanged, when the text has no such
    // form: an empty part, a mask that is not a dotted quad, a prefix length out of its
    // family's range, the two ends of a range in different families.
    [[nodiscard]] static bool parse(std::string_view text, IpRange& range);

    // An IPv4 address in host byte order.
    bool contains(std::uint32_t address) const {
        return ipv4_ && low_ <= address && address <= high_;
    }
    // An address of either family; an IPv4-mapped IPv6 address counts as its IPv4 one.
    bool contains(const IpAddress& address) const;
    std::uint32_t low() const { return low_; }
    std::uint32_t high() const { return high_; }

    friend bool operator==(const IpRange&, const IpRange&) = default;

private:
    constexpr IpRange(bool ipv4, std::uint32_t low, std::uint32_t high, bool ipv6,
                      const Ipv6Bytes& low6, const Ipv6Bytes& high6)
        : ipv4_(ipv4), low_(low), high_(high), ipv6_(ipv6), low6_(low6), high6_(high6) {}

    bool ipv4_ = true;
    std::uint32_t low_ = 0;
    std::uint32_t high_ = 0;
    bool ipv6_ = false;
    Ipv6Bytes low6_{};
    Ipv6Bytes high6_{};
};

// An address text by the same rule as range parts: resolved, and 255.255.255.255 when it
// cannot be; an IPv4-mapped IPv6 address becomes its IPv4 one.
IpAddress accessAddress(std::string_view text);
// The same as an IPv4 address in host byte order; 255.255.255.255 for an IPv6 address.
std::uint32_t resolveAccessAddress(std::string_view text);

// An ordered list of allow and deny ranges; the first range that holds an address decides.
class IpAccessList {
public:
    struct Entry {
        bool allow = true;
        IpRange range;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The range that "*" and "all" stand for: every IPv4 and every IPv6 address but the
    // wildcard and all-ones ones, so that a deny entry of "*" holds IPv6 clients too.
    static constexpr IpRange kEveryAddress = IpRange::everyAddress();

    // Appends the pieces of one setting value (split at ',', trimmed, empty ones skipped;
    // "*" and "all" in any case mean kEveryAddress) in their order. A piece that cannot be
    // parsed ends the line: the pieces before it stay. False when that happened.
    bool addLine(std::string_view value, bool allow);
    void add(bool allow, const IpRange& range) { entries_.push_back({allow, range}); }

    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // The allow flag of the first entry that holds the address; true when none holds it,
    // so an empty list allows everybody.
    bool allows(std::string_view addressText) const;
    bool allows(std::uint32_t address) const;
    bool allows(const IpAddress& address) const;
    // Whether an entry of the list speaks for the address and allows it: the first entry
    // that holds it is an allow entry. False when none holds it.
    bool explicitlyAllows(std::uint32_t address) const;
    bool explicitlyAllows(const IpAddress& address) const;

private:
    template <typename Address>
    const Entry* firstHolding(const Address& address) const;

    std::vector<Entry> entries_;
};

enum class AccessOutcome {
    kAllowed,
    kDeniedAccess,                // answered with 403 and logged with accessDeniedMessage
    kDeniedAdministrativeAccess,  // the same, for the administration pages
};

// The address check of a request from the client at address (dotted or IPv6 text). An
// address that the administrator list explicitly allows is a client too, whatever the
// client list says; any other address must pass the client list. Administrative requests
// must then pass the administrator list, or, while that list is empty, come from a
// loopback address (127.0.0.0/8 or ::1), so that the pages are not open to the network
// before anyone has said so; admin_ip_allow = * opens them deliberately.
AccessOutcome checkAccess(const IpAccessList& clients, const IpAccessList& administrators,
                          std::string_view address, bool administrative);

// The Error line for a refusal: "Denied access to " or "Denied administrative access to "
// followed by the address; empty for kAllowed.
std::string accessDeniedMessage(AccessOutcome outcome, std::string_view address);

}  // namespace zelk
