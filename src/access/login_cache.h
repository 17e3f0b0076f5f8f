#pragma once
// Recent logins by client address, so that a browser which sent its credentials once is
// recognised on its next requests without them (many send Basic credentials only after a
// challenge). One process-wide cache is shared by all request handlers and guarded by its
// own lock; the configuration empties it and sets its time-out when it is applied.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/lock.h"

namespace zelk {

class LoginCache {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::uint64_t()>;

    static constexpr int kDefaultTimeoutSeconds = 3600;
    // Expired entries are otherwise removed only when looked at; every this many additions
    // all of them are, so that addresses that never come back do not pile up.
    static constexpr int kPurgeInterval = 800;

    LoginCache();
    explicit LoginCache(Clock clock);
    LoginCache(const LoginCache&) = delete;
    LoginCache& operator=(const LoginCache&) = delete;

    void setTimeout(int seconds);
    void clear();

    // Records a login of user from address now.
    void add(const std::string& user, const std::string& address);
    void remove(const std::string& user);
    // Whether user logged in less than the time-out ago; refreshes the time when so, and
    // drops an expired entry.
    bool isValid(const std::string& user);
    // The user of the one live entry for address, whose time is refreshed. Nothing when
    // there is none or more than one (two users at one machine cannot be told apart), and
    // for an empty address. Expired entries for the address are dropped.
    std::optional<std::string> findByAddress(std::string_view address);

    std::size_t size() const;

private:
    struct Login {
        std::string address;
        std::uint64_t lastUse = 0;
    };

    bool expired(const Login& login, std::uint64_t now) const;
    void purge(std::uint64_t now);

    Clock clock_;
    mutable Lock lock_;  // guards logins_, timeoutMs_ and additions_
    std::map<std::string, Login, std::less<>> logins_;
    std::uint64_t timeoutMs_ = kDefaultTimeoutSeconds * 1000ull;
    int additions_ = 0;
};

}  // namespace zelk
