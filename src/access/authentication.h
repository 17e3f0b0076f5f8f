#pragma once
// Which proxy user makes a request: HTTP Basic credentials checked against the UserList,
// or the client's address recognised from a bound user or a recent login in the
// LoginCache. Called by the request handler on its own thread after the address check;
// the list and the cache are borrowed for the call.

#include <optional>
#include <string>
#include <string_view>

#include "access/login_cache.h"
#include "access/login_throttle.h"
#include "access/user_list.h"

namespace zelk {

// A user name and password from a request. The password is overwritten when the object
// goes, so that it does not linger in freed memory.
struct Credentials {
    std::string user;
    std::string password;

    Credentials() = default;
    Credentials(std::string userName, std::string secret);
    Credentials(const Credentials&) = default;
    Credentials(Credentials&&) = default;
    Credentials& operator=(const Credentials&) = default;
    Credentials& operator=(Credentials&&) = default;
    ~Credentials();
};

// The header that carries the credentials: "Authorization" for the administration pages,
// "Proxy-Authorization" for proxied requests.
constexpr std::string_view credentialsHeader(bool administrative) {
    return administrative ? "Authorization" : "Proxy-Authorization";
}

// The credentials in the first value of that header: the scheme "basic" (any case), a
// space, and the Base64 of user ':' password. Nothing for another scheme, a value without
// a space, or decoded text without ':'.
std::optional<Credentials> parseBasicCredentials(std::string_view headerValue);

struct AuthenticationResult {
    bool authenticated = false;
    // The user the request is made for, as far as it is known (also when it is refused):
    // the name from the credentials as sent, or the user recognised by address. Empty when
    // no users are configured.
    std::string userName;
};

// Decides whether the request from address may go on. Without configured users every
// request may. Credentials log in (or, after a logout, are refused once so that the
// browser asks for them again; correct ones are still remembered for the address); a
// failed login logs Error "Login failed from " + address.
// Without credentials, a user bound to the address is recognised when no password is
// configured for it or it logged in recently; for requests that are not administrative a
// recent login from the address (of exactly one user) is enough.
// With a throttle, credentials from an address it has paused are refused unchecked, and
// every failed login counts towards a pause, which is logged when it begins.
AuthenticationResult authenticate(UserList& users, LoginCache& cache,
                                  const std::optional<Credentials>& credentials,
                                  const std::string& address, bool administrative,
                                  LoginThrottle* throttle = nullptr);

}  // namespace zelk
