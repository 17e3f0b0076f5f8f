#include "access/login_cache.h"

#include "platform/process_info.h"

namespace zelk {

LoginCache::LoginCache() : LoginCache(platform::tickCount) {}

LoginCache::LoginCache(Clock clock) : clock_(std::move(clock)) {}

void LoginCache::setTimeout(int seconds) {
    LockGuard guard(lock_);
    timeoutMs_ = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds) * 1000;
}

void LoginCache::clear() {
    LockGuard guard(lock_);
    logins_.clear();
    additions_ = 0;
}

bool LoginCache::expired(const Login& login, std::uint64_t now) const {
    return now - login.lastUse >= timeoutMs_;
}

void LoginCache::purge(std::uint64_t now) {
    std::erase_if(logins_, [&](const auto& item) { return expired(item.second, now); });
}

void LoginCache::add(const std::string& user, const std::string& address) {
    LockGuard guard(lock_);
    std::uint64_t now = clock_();
    if (++additions_ >= kPurgeInterval) {
        additions_ = 0;
        purge(now);
    }
    logins_[user] = Login{address, now};
}

void LoginCache::remove(const std::string& user) {
    LockGuard guard(lock_);
    logins_.erase(user);
}

bool LoginCache::isValid(const std::string& user) {
    LockGuard guard(lock_);
    auto found = logins_.find(user);
    if (found == logins_.end()) return false;
    std::uint64_t now = clock_();
    if (expired(found->second, now)) {
        logins_.erase(found);
        return false;
    }
    found->second.lastUse = now;
    return true;
}

std::optional<std::string> LoginCache::findByAddress(std::string_view address) {
    if (address.empty()) return std::nullopt;
    LockGuard guard(lock_);
    std::uint64_t now = clock_();
    auto match = logins_.end();
    int live = 0;
    for (auto it = logins_.begin(); it != logins_.end();) {
        if (it->second.address != address) {
            ++it;
        } else if (expired(it->second, now)) {
            it = logins_.erase(it);
        } else {
            match = it++;
            ++live;
        }
    }
    if (live != 1) return std::nullopt;
    match->second.lastUse = now;
    return match->first;
}

std::size_t LoginCache::size() const {
    LockGuard guard(lock_);
    return logins_.size();
}

}  // namespace zelk
