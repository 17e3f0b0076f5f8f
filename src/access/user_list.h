#pragma once
// The proxy users of the configuration, one UserEntry per "user" line. The configuration
// builds the list with addLine before it publishes it; from then on request handlers only
// read the entries, and the one thing that changes, the logged-out flags set by the logout
// page and taken by the next login, is guarded by the list's own lock. No password is
// kept, only its digest, so none can reach a log line or a page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/password_digest.h"
#include "runtime/lock.h"

namespace zelk {

struct UserEntry {
    std::string name;         // trimmed and lower-cased, never empty
    PasswordDigest password;  // of the trimmed password, the empty one included
    bool hasPassword = false;
    bool administrator = false;  // the flags held the letter 'a'
    std::string address;         // the dotted or IPv6 address the user is bound to, or empty
};

class UserList {
public:
    UserList() = default;
    UserList(const UserList&) = delete;
    UserList& operator=(const UserList&) = delete;

    // Adds the entry of a "user" value: name[:password[:flags[:address]]]. False, adding
    // nothing, when the name is empty.
    bool addLine(std::string_view value);

    bool isEmpty() const { return entries_.empty(); }
    const std::vector<UserEntry>& entries() const { return entries_; }

    // Whether an entry has exactly this name (letter case counts), this password and, for
    // administrative checks, the administrator flag.
    bool check(std::string_view user, std::string_view password, bool administrative) const;
    // The entry bound to the address; nothing when none is, or when entries of different
    // names are. An empty address finds nothing.
    std::optional<UserEntry> findByAddress(std::string_view address) const;
    // Sets the logged-out flag of every entry with the name.
    void markLoggedOut(std::string_view user);
    // The logged-out flag of the first entry with the name, which is cleared; false when
    // there is no such entry.
    bool takeLogoutFlag(std::string_view user);

private:
    std::vector<UserEntry> entries_;
    mutable Lock lock_;            // guards loggedOut_
    std::vector<bool> loggedOut_;  // one flag per entry
};

}  // namespace zelk
