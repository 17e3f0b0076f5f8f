#include "access/authentication.h"

#include "runtime/base64.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

Credentials::Credentials(std::string userName, std::string secret)
    : user(std::move(userName)), password(std::move(secret)) {}

Credentials::~Credentials() { wipeSecret(password); }

std::optional<Credentials> parseBasicCredentials(std::string_view headerValue) {
    std::size_t space = headerValue.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    if (!equalsNoCase(headerValue.substr(0, space), "basic")) return std::nullopt;
    std::string decoded = base64Decode(trim(headerValue.substr(space + 1)));
    std::size_t colon = decoded.find(':');
    std::optional<Credentials> credentials;
    if (colon != std::string::npos) {
        credentials.emplace(decoded.substr(0, colon), decoded.substr(colon + 1));
    }
    wipeSecret(decoded);
    return credentials;
}

AuthenticationResult authenticate(UserList& users, LoginCache& cache,
                                  const std::optional<Credentials>& credentials,
                                  const std::string& address, bool administrative,
                                  LoginThrottle* throttle) {
    AuthenticationResult result;
    if (users.isEmpty()) {
        result.authenticated = true;
        return result;
    }
    if (credentials) {
        const std::string& user = credentials->user;
        result.userName = user;
        // The answer is the challenge, as for a wrong password, so that guessing learns
        // nothing during the pause; nothing waits for it to end.
        if (throttle && throttle->paused(address)) return result;
        if (users.takeLogoutFlag(user)) {
            // Refused once so that the browser asks again. Only a password that checks
            // may leave a login behind: the cache lets later requests from the address
            // pass without any credentials.
            if (users.check(user, credentials->password, administrative)) {
                cache.add(user, address);
            }
        } else if (users.check(user, credentials->password, administrative)) {
            cache.add(user, address);
            if (throttle) throttle->recordSuccess(address);
            result.authenticated = true;
        } else {
            cache.remove(user);
            log(LogLevel::Error, "Login failed from " + address);
            if (std::uint64_t pause = throttle ? throttle->recordFailure(address) : 0) {
                log(LogLevel::Warning, "Too many failed logins from " + address +
                                           ", its logins are refused unchecked for " +
                                           formatLong(static_cast<std::int64_t>(pause / 1000)) +
                                           " s");
            }
        }
        return result;
    }
    if (std::optional<UserEntry> bound = users.findByAddress(address);
        bound && (!administrative || bound->administrator) &&
        (!bound->hasPassword || cache.isValid(bound->name))) {
        result.userName = bound->name;
        cache.add(bound->name, address);
        result.authenticated = true;
        return result;
    }
    if (!administrative) {
        if (std::optional<std::string> user = cache.findByAddress(address)) {
            result.userName = *user;
            result.authenticated = !users.takeLogoutFlag(*user);
        }
    }
    return result;
}

}  // namespace zelk
