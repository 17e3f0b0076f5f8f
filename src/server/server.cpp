#include "server/server.h"

#include <utility>

namespace zelk {

Server::Server(std::string configPath, bool verbose)
    : Thread("Listener"), configPath_(std::move(configPath)), verbose_(verbose) {}

void Server::run() {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopRequested(); });
}

void Server::stop() {
    {
        std::lock_guard lock(mutex_);
        Thread::stop();
    }
    stopped_.notify_all();
}

}  // namespace zelk
