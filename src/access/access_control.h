#pragma once
// Which client machines may use the proxy and its administration pages. The configuration
// builds two IpAccessLists (clients, administrators) when it is applied and hands them to
// the request handlers, which only read them from then on; checkAccess is the decision
// every request passes before anything else is done for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// A closed range of IPv4 addresses, compared as unsigned numbers in host byte order.
class IpRange {
public:
    constexpr IpRange() = default;
    constexpr IpRange(std::uint32_t low, std::uint32_t high) : low_(low), high_(high) {}

    // "low-high", "base/dotted.mask", "base/n" with n from 0 (every address) to 32, or a
    // single address. Every address part is resolved as connect resolves hosts, so names
    // and "localhost" are accepted; one that cannot be resolved counts as 255.255.255.255.
    // False, with range unchanged, when the text has no such form: an empty part, a mask
    // that is not a dotted quad, a prefix length that is not a number from 0 to 32.
    [[nodiscard]] static bool parse(std::string_view text, IpRange& range);

    bool contains(std::uint32_t address) const { return low_ <= address && address <= high_; }
    std::uint32_t low() const { return low_; }
    std::uint32_t high() const { return high_; }

    friend bool operator==(const IpRange&, const IpRange&) = default;

private:
    std::uint32_t low_ = 0;
    std::uint32_t high_ = 0;
};

// An address text in host byte order by the same rule as range parts: resolved, and
// 255.255.255.255 when it cannot be.
std::uint32_t resolveAccessAddress(std::string_view text);

// An ordered list of allow and deny ranges; the first range that holds an address decides.
class IpAccessList {
public:
    struct Entry {
        bool allow = true;
        IpRange range;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The range that "*" and "all" stand for.
    static constexpr IpRange kEveryAddress{0x00000001u, 0xFFFFFFFEu};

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
    // Whether an entry of the list speaks for the address and allows it: the first entry
    // that holds it is an allow entry. False when none holds it.
    bool explicitlyAllows(std::uint32_t address) const;

private:
    const Entry* firstHolding(std::uint32_t address) const;

    std::vector<Entry> entries_;
};

enum class AccessOutcome {
    kAllowed,
    kDeniedAccess,                // answered with 403 and logged with accessDeniedMessage
    kDeniedAdministrativeAccess,  // the same, for the administration pages
};

// The address check of a request from the client at address (dotted text). An address that
// the administrator list explicitly allows is a client too, whatever the client list says;
// any other address must pass the client list. Administrative requests must then pass the
// administrator list, or, while that list is empty, come from a loopback address
// (127.0.0.0/8), so that the pages are not open to the network before anyone has said so;
// admin_ip_allow = * opens them deliberately.
AccessOutcome checkAccess(const IpAccessList& clients, const IpAccessList& administrators,
                          std::string_view address, bool administrative);

// The Error line for a refusal: "Denied access to " or "Denied administrative access to "
// followed by the address; empty for kAllowed.
std::string accessDeniedMessage(AccessOutcome outcome, std::string_view address);

}  // namespace zelk
