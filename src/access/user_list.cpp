#include "access/user_list.h"

#include "net/ip_address.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// The next ':'-separated field of value at position; the last field runs to the end.
std::string_view nextField(std::string_view value, std::size_t& position) {
    if (position > value.size()) return {};
    std::size_t colon = value.find(':', position);
    std::size_t end = colon == std::string_view::npos ? value.size() : colon;
    std::string_view field = value.substr(position, end - position);
    position = colon == std::string_view::npos ? value.size() + 1 : colon + 1;
    return field;
}

// The address field, the last one. An IPv6 address holds colons of its own, so when the
// rest of the value is one (bare or in brackets) it is the whole rest, written as the
// client's address is written, so that the two compare equal as text; an IPv4-mapped one
// is its IPv4 address, as such a client is.
std::string boundAddress(std::string_view value, std::size_t position) {
    if (position < value.size()) {
        std::string rest = trim(value.substr(position));
        IpAddress address;
        if (rest.find(':') != std::string::npos && IpAddress::parseLiteral(rest, address)) {
            return address.unmapped().toString();
        }
    }
    return trim(nextField(value, position));
}

}  // namespace

bool UserList::addLine(std::string_view value) {
    std::size_t position = 0;
    UserEntry entry;
    entry.name = toLower(trim(nextField(value, position)));
    if (entry.name.empty()) return false;
    std::string password = trim(nextField(value, position));
    entry.hasPassword = !password.empty();
    entry.password = PasswordDigest::of(password);
    wipeSecret(password);
    entry.administrator = toLower(nextField(value, position)).find('a') != std::string::npos;
    entry.address = boundAddress(value, position);
    LockGuard guard(lock_);
    entries_.push_back(std::move(entry));
    loggedOut_.push_back(false);
    return true;
}

bool UserList::check(std::string_view user, std::string_view password, bool administrative) const {
    PasswordDigest given = PasswordDigest::of(password);
    for (const UserEntry& entry : entries_) {
        if (entry.name == user && entry.password == given &&
            (!administrative || entry.administrator)) {
            return true;
        }
    }
    return false;
}

std::optional<UserEntry> UserList::findByAddress(std::string_view address) const {
    // An unknown peer has an empty address, which must not stand for every unbound user.
    if (address.empty()) return std::nullopt;
    const UserEntry* found = nullptr;
    for (const UserEntry& entry : entries_) {
        if (entry.address != address) continue;
        if (found == nullptr) {
            found = &entry;
        } else if (found->name != entry.name) {
            return std::nullopt;
        }
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

void UserList::markLoggedOut(std::string_view user) {
    LockGuard guard(lock_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == user) loggedOut_[i] = true;
    }
}

bool UserList::takeLogoutFlag(std::string_view user) {
    LockGuard guard(lock_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == user) {
            bool flag = loggedOut_[i];
            loggedOut_[i] = false;
            return flag;
        }
    }
    return false;
}

}  // namespace zelk
