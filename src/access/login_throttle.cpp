#include "access/login_throttle.h"

#include <algorithm>

#include "platform/process_info.h"

namespace zelk {

LoginThrottle::LoginThrottle() : LoginThrottle(platform::tickCount) {}

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

bool LoginThrottle::quiet(const Record& record, std::uint64_t now) const {
    return now >= record.pausedUntil && now - record.lastEvent >= kLongestPauseMs;
}

void LoginThrottle::purge(std::uint64_t now) {
    std::erase_if(records_, [&](const auto& item) { return quiet(item.second, now); });
}

bool LoginThrottle::paused(const std::string& address) {
    LockGuard guard(lock_);
    auto it = records_.find(address);
    return it != records_.end() && clock_() < it->second.pausedUntil;
}

std::uint64_t LoginThrottle::recordFailure(const std::string& address) {
    LockGuard guard(lock_);
    std::uint64_t now = clock_();
    if (records_.size() > kPurgeAbove) purge(now);
    Record& record = records_[address];
    if (now < record.pausedUntil) return 0;
    if (quiet(record, now)) record = Record{};
    while (!record.failures.empty() && now - record.failures.front() > kWindowMs)
        record.failures.pop_front();
    record.failures.push_back(now);
    record.lastEvent = now;
    // Only the last kFailuresAllowed failures matter.
    if (record.failures.size() > static_cast<std::size_t>(kFailuresAllowed))
        record.failures.pop_front();
    if (record.failures.size() < static_cast<std::size_t>(kFailuresAllowed)) return 0;
    std::uint64_t pause = record.nextPauseMs;
    record.pausedUntil = now + pause;
    record.lastEvent = record.pausedUntil;
    record.nextPauseMs = std::min(pause * 2, kLongestPauseMs);
    return pause;
}

void LoginThrottle::recordSuccess(const std::string& address) {
    LockGuard guard(lock_);
    records_.erase(address);
}

}  // namespace zelk
