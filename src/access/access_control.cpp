#include "access/access_control.h"

#include <cstring>

#include "net/ip_address.h"
#include "platform/socket.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::uint32_t kUnresolved = 0xFFFFFFFFu;
constexpr IpRange kLoopback{0x7F000000u, 0x7FFFFFFFu};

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
bool addressPart(std::string_view text, std::uint32_t& address) {
    std::string part = trim(text);
    if (part.empty()) return false;
    address = resolveAccessAddress(part);
    return true;
}

bool maskPart(std::string_view text, std::uint32_t& mask) {
    std::string part = trim(text);
    if (part.find('.') != std::string::npos) {
        std::uint32_t value;
        if (!platform::parseIpv4(part, value)) return false;
        mask = hostOrder(IpAddress(value));
        return true;
    }
    if (part.empty() || part.size() > 2) return false;
    for (char c : part) {
        if (!isDigit(c)) return false;
    }
    int length = toInt(part, 0);
    if (length > 32) return false;
    mask = length == 0 ? 0 : ~std::uint32_t(0) << (32 - length);
    return true;
}

}  // namespace

std::uint32_t resolveAccessAddress(std::string_view text) {
    IpAddress address;
    if (!IpAddress::resolve(std::string(text), address)) return kUnresolved;
    return hostOrder(address);
}

bool IpRange::parse(std::string_view text, IpRange& range) {
    std::uint32_t low;
    std::uint32_t high;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        if (!addressPart(text.substr(0, dash), low) || !addressPart(text.substr(dash + 1), high)) {
            return false;
        }
    } else if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        std::uint32_t base;
        std::uint32_t mask;
        if (!addressPart(text.substr(0, slash), base) || !maskPart(text.substr(slash + 1), mask)) {
            return false;
        }
        low = base & mask;
        high = base | ~mask;
    } else {
        if (!addressPart(text, low)) return false;
        high = low;
    }
    range = IpRange(low, high);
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

const IpAccessList::Entry* IpAccessList::firstHolding(std::uint32_t address) const {
    for (const Entry& entry : entries_) {
        if (entry.range.contains(address)) return &entry;
    }
    return nullptr;
}

bool IpAccessList::allows(std::string_view addressText) const {
    return allows(resolveAccessAddress(addressText));
}

bool IpAccessList::allows(std::uint32_t address) const {
    const Entry* entry = firstHolding(address);
    return entry == nullptr || entry->allow;
}

bool IpAccessList::explicitlyAllows(std::uint32_t address) const {
    const Entry* entry = firstHolding(address);
    return entry != nullptr && entry->allow;
}

AccessOutcome checkAccess(const IpAccessList& clients, const IpAccessList& administrators,
                          std::string_view address, bool administrative) {
    std::uint32_t resolved = resolveAccessAddress(address);
    // An administrator list that says nothing about the address must not let it past the
    // client list: an empty list allows every address, which would void the client list.
    if (!administrators.explicitlyAllows(resolved) && !clients.allows(resolved)) {
        return AccessOutcome::kDeniedAccess;
    }
    if (administrative) {
        bool admitted =
            administrators.empty() ? kLoopback.contains(resolved) : administrators.allows(resolved);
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
