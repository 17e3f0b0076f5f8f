#pragma once
// Failed logins by client address, so that one address cannot try passwords at the speed
// of the network. After kFailuresAllowed failures within kWindowMs the address's logins
// are answered for a pause without being checked at all; each pause that follows while
// the failures go on is twice as long as the one before, up to kLongestPauseMs, and a
// quiet spell of that length after the last pause forgets them. Nothing waits: the
// handler that meets a paused address answers at once with the login challenge. One
// process-wide throttle is shared by all request handlers and guarded by its own lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "runtime/lock.h"

namespace zelk {

class LoginThrottle {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::uint64_t()>;

    static constexpr int kFailuresAllowed = 10;
    static constexpr std::uint64_t kWindowMs = 60'000;
    static constexpr std::uint64_t kFirstPauseMs = 1000;
    static constexpr std::uint64_t kLongestPauseMs = 300'000;
    // Addresses are forgotten once quiet; beyond this many the quiet ones are looked for
    // at every failure, so that many addresses cannot make the map grow without end.
    static constexpr std::size_t kPurgeAbove = 4096;

    LoginThrottle();
    explicit LoginThrottle(Clock clock);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // Whether logins from address are refused unchecked now.
    bool paused(const std::string& address);
    // Counts a failed login from address. When it begins a pause, the pause's length in
    // milliseconds, else 0. A failure during a pause is not counted (none is checked).
    std::uint64_t recordFailure(const std::string& address);
    // A login from address succeeded: its failures are forgotten.
    void recordSuccess(const std::string& address);

private:
    struct Record {
        std::deque<std::uint64_t> failures;  // times within the window, oldest first
        std::uint64_t pausedUntil = 0;
        std::uint64_t nextPauseMs = kFirstPauseMs;
        std::uint64_t lastEvent = 0;  // the later of the last failure and the pause's end
    };

    bool quiet(const Record& record, std::uint64_t now) const;
    void purge(std::uint64_t now);

    Clock clock_;
    Lock lock_;  // guards records_
    std::map<std::string, Record, std::less<>> records_;
};

}  // namespace zelk
