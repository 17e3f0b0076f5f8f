#include "support/loopback_server.h"

#include <chrono>

namespace zelk::testing {

std::string LoopbackConnection::receive(int most) {
    std::string text(static_cast<std::size_t>(most), '\0');
    int n = socket_->read(text.data(), most);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

bool LoopbackConnection::receiveUntil(std::string_view marker, std::string& text) {
    text.clear();
    while (text.find(marker) == std::string::npos) {
        std::string more = receive();
        if (more.empty()) return false;
        text += more;
    }
    return true;
}

std::string LoopbackConnection::receiveAll() {
    std::string text;
    for (std::string more = receive(); !more.empty(); more = receive()) text += more;
    return text;
}

bool LoopbackConnection::waitUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)) {
    if (listener_.listen(Endpoint("127.0.0.1", 0))) {
        endpoint_ = Endpoint("127.0.0.1", listener_.localEndpoint().port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        std::unique_ptr<ConnectedSocket> socket = listener_.acceptConnection();
        if (!socket) {  // stopping, or a connection that failed before it was accepted
            if (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::lock_guard guard(mutex_);
        if (stopping_) break;
        connections_.push_back(
            std::make_unique<LoopbackConnection>(std::move(socket), accepted_, stopping_));
        LoopbackConnection* connection = connections_.back().get();
        ++accepted_;
        workers_.emplace_back([this, connection] { serve(*connection); });
        changed_.notify_all();
    }
}

void LoopbackServer::serve(LoopbackConnection& connection) {
    if (script_) {
        script_(connection);
    } else {
        connection.receiveAll();
    }
    connection.socket().close();
    std::lock_guard guard(mutex_);
    ++finished_;
    changed_.notify_all();
}

void LoopbackServer::stop() {
    stopping_ = true;
    listener_.close();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(mutex_);
        for (auto& connection : connections_) connection->socket().close();
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
}

int LoopbackServer::acceptedCount() const {
    std::lock_guard guard(mutex_);
    return accepted_;
}

int LoopbackServer::finishedCount() const {
    std::lock_guard guard(mutex_);
    return finished_;
}

bool LoopbackServer::waitForAccepted(int count, unsigned limitMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                             [&] { return accepted_ >= count; });
}

bool LoopbackServer::waitForFinished(int count, unsigned limitMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                             [&] { return finished_ >= count; });
}

}  // namespace zelk::testing
