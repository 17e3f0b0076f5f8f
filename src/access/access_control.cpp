#include "access/access_control.h"

#include <algorithm>
#include <cstring>

#include "net/ip_address.h"
#include "platform/socket.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::uint32_t kUnresolved = 0xFFFFFFFFu;

std::uint32_t hostOrder(IpAddress address) {
    std::uint32_t value = address.value();
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// A part of a range; false only when it is empty. The blanks around '-' or '/' are not
// part of the address: left in, they would make it unresolvable, which silently turns
// "10.0.0.1 - 10.0.0.9" into a range reaching to 255.255.255.255.
bool addressPart(std::string_view text, IpAddress& address) {
    std::string part = trim(text);
    if (part.empty()) return false;
    address = accessAddress(part);
    return true;
}

// A prefix length of one to three digits, at most longest.
bool prefixLength(const std::string& part, int longest, int& length) {
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
        if (!isDigit(c)) return false;
    }
    length = toInt(part, 0);
    return length <= longest;
}

bool maskPart(std::string_view text, std::uint32_t& mask) {
    std::string part = trim(text);
    if (part.find('.') != std::string::npos) {
        std::uint32_t value;
        if (!platform::parseIpv4(part, value)) return false;
        mask = hostOrder(IpAddress(value));
        return true;
    }
    // Two digits at most, as for every IPv4 prefix.
    int length;
    if (part.size() > 2 || !prefixLength(part, 32, length)) return false;
    mask = length == 0 ? 0 : ~std::uint32_t(0) << (32 - length);
    return true;
}

// The range of an IPv6 base and a prefix length: the first length bits kept, the rest
// cleared for the low end and set for the high one.
bool ipv6Prefix(const IpAddress& base, std::string_view text, IpRange& range) {
    int length;
    if (!prefixLength(trim(text), 128, length)) return false;
    IpRange::Ipv6Bytes low = base.ipv6Bytes();
    IpRange::Ipv6Bytes high = low;
    for (int i = 0; i < 16; ++i) {
        int kept = std::clamp(length - i * 8, 0, 8);
        auto mask = static_cast<std::uint8_t>(kept == 0 ? 0 : 0xFF << (8 - kept));
        low[i] = static_cast<std::uint8_t>(low[i] & mask);
        high[i] = static_cast<std::uint8_t>(high[i] | ~mask);
    }
    range = IpRange::ipv6(low, high);
    return true;
}

}  // namespace

IpAddress accessAddress(std::string_view text) {
    IpAddress address;
    if (!IpAddress::resolve(std::string(text), address)) return IpAddress(kUnresolved);
    return address.unmapped();
}

std::uint32_t resolveAccessAddress(std::string_view text) {
    IpAddress address = accessAddress(text);
    return address.isIpv6() ? kUnresolved : hostOrder(address);
}

bool IpRange::contains(const IpAddress& address) const {
    IpAddress plain = address.unmapped();
    if (!plain.isIpv6()) return contains(hostOrder(plain));
    const Ipv6Bytes& bytes = plain.ipv6Bytes();
    return ipv6_ && low6_ <= bytes && bytes <= high6_;
}

bool IpRange::parse(std::string_view text, IpRange& range) {
    IpAddress low;
    IpAddress high;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        if (!addressPart(text.substr(0, dash), low) || !addressPart(text.substr(dash + 1), high) ||
            low.isIpv6() != high.isIpv6()) {
            return false;
        }
    } else if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        IpAddress base;
        if (!addressPart(text.substr(0, slash), base)) return false;
        if (base.isIpv6()) return ipv6Prefix(base, text.substr(slash + 1), range);
        std::uint32_t mask;
        if (!maskPart(text.substr(slash + 1), mask)) return false;
        std::uint32_t value = hostOrder(base);
        range = IpRange(value & mask, value | ~mask);
        return true;
    } else {
        if (!addressPart(text, low)) return false;
        high = low;
    }
    range = low.isIpv6() ? IpRange::ipv6(low.ipv6Bytes(), high.ipv6Bytes())
                         : IpRange(hostOrder(low), hostOrder(high));
    return true;
}

bool IpAccessList::addLine(std::string_view value, bool allow) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        std::size_t end = comma == std::string_view::npos ? value.size() : comma;
        std::string piece = trim(value.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        IpRange range;
        if (equalsNoCase(piece, "*") || equalsNoCase(piece, "all")) {
            range = kEveryAddress;
        } else if (!IpRange::parse(piece, range)) {
            return false;
        }
        add(allow, range);
    }
    return true;
}

template <typename Address>
const IpAccessList::Entry* IpAccessList::firstHolding(const Address& address) const {
    for (const Entry& entry : entries_) {
        if (entry.range.contains(address)) return &entry;
    }
    return nullptr;
}

bool IpAccessList::allows(std::string_view addressText) const {
    return allows(accessAddress(addressText));
}

bool IpAccessList::allows(std::uint32_t address) const {
    const Entry* entry = firstHolding(address);
    return entry == nullptr || entry->allow;
}

bool IpAccessList::allows(const IpAddress& address) const {
    const Entry* entry = firstHolding(address);
    return entry == nullptr || entry->allow;
}

bool IpAccessList::explicitlyAllows(std::uint32_t address) const {
    const Entry* entry = firstHolding(address);
    return entry != nullptr && entry->allow;
}

bool IpAccessList::explicitlyAllows(const IpAddress& address) const {
    const Entry* entry = firstHolding(address);
    return entry != nullptr && entry->allow;
}

AccessOutcome checkAccess(const IpAccessList& clients, const IpAccessList& administrators,
                          std::string_view address, bool administrative) {
    IpAddress resolved = accessAddress(address);
    // An administrator list that says nothing about the address must not let it past the
    // client list: an empty list allows every address, which would void the client list.
    if (!administrators.explicitlyAllows(resolved) && !clients.allows(resolved)) {
        return AccessOutcome::kDeniedAccess;
    }
    if (administrative) {
        bool admitted =
            administrators.empty() ? resolved.isLoopback() : administrators.allows(resolved);
        if (!admitted) return AccessOutcome::kDeniedAdministrativeAccess;
    }
    return AccessOutcome::kAllowed;
}

std::string accessDeniedMessage(AccessOutcome outcome, std::string_view address) {
    switch (outcome) {
        case AccessOutcome::kDeniedAccess:
            return "Denied access to " + std::string(address);
        case AccessOutcome::kDeniedAdministrativeAccess:
            return "Denied administrative access to " + std::string(address);
        case AccessOutcome::kAllowed:
            break;
    }
    return {};
}

}  // namespace zelk
