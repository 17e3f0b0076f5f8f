#include "proxy/inspected_server_pool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

bool fitForAnotherRequest(InspectedServer& server) {
    return server.tls && server.tls->error() == 0 && !server.tls->hasBuffered() &&
           !server.socket->isReadable();
}

std::string InspectedServerPool::keyOf(const Endpoint& origin) {
    return toLower(origin.host) + ":" + std::to_string(origin.port);
}

std::unique_ptr<InspectedServer> InspectedServerPool::take(const Endpoint& origin) {
    const std::string key = keyOf(origin);
    // Closed outside the lock: a close may send the TLS goodbye.
    Closing closing;
    bool closedByServer = false;
    std::unique_ptr<InspectedServer> found;
    {
        std::lock_guard<std::mutex> guard(lock_);
        expire(Clock::now(), closing);
        for (auto it = idle_.find(key); it != idle_.end() && it->first == key;
             it = idle_.find(key)) {
            std::unique_ptr<InspectedServer> server = std::move(it->second.server);
            idle_.erase(it);
            if (fitForAnotherRequest(*server)) {
                found = std::move(server);
                break;
            }
            closing.push_back(std::move(server));
            closedByServer = true;
        }
    }
    if (closedByServer) log(LogLevel::Debug, "Kept TLS connection closed by " + key);
    return found;
}

void InspectedServerPool::put(const Endpoint& origin, std::unique_ptr<InspectedServer> server) {
    if (!server || !fitForAnotherRequest(*server)) return;
    Closing closing;  // destroyed after the guard, outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    expire(Clock::now(), closing);
    while (idle_.size() >= kMaxIdle) {
        auto oldest = std::min_element(
            idle_.begin(), idle_.end(),
            [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        closing.push_back(std::move(oldest->second.server));
        idle_.erase(oldest);
    }
    idle_.emplace(keyOf(origin), Idle{std::move(server), Clock::now(), puts_++});
}

std::size_t InspectedServerPool::idleCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_.size();
}

void InspectedServerPool::expire(Clock::time_point now, Closing& closing) {
    for (auto it = idle_.begin(); it != idle_.end();) {
        if (now - it->second.since < kIdleLimit) {
            ++it;
            continue;
        }
        closing.push_back(std::move(it->second.server));
        it = idle_.erase(it);
    }
}

}  // namespace zelk
