#include "support/net/loopback_server.h"

#include <chrono>
#include <cstdlib>

#include "runtime/text.h"

namespace zelk::test {

std::vector<std::string> ReceivedRequest::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    std::size_t position = head.find("\r\n");
    while (position != std::string::npos && position + 2 < head.size()) {
        std::size_t start = position + 2;
        position = head.find("\r\n", start);
        std::string_view line(head.data() + start,
                              (position == std::string::npos ? head.size() : position) - start);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsNoCase(line.substr(0, colon), name)) {
            values.push_back(trim(line.substr(colon + 1)));
        }
    }
    return values;
}

std::string ReceivedRequest::header(std::string_view name) const {
    std::vector<std::string> values = headerValues(name);
    return values.empty() ? std::string() : values.front();
}

bool ReceivedRequest::hasHeader(std::string_view name) const { return !headerValues(name).empty(); }

bool LoopbackConnection::take(std::size_t count, std::string& out) {
    while (pending_.size() < count) {
        std::string more = receive(65536);
        if (more.empty()) return false;
        pending_ += more;
    }
    out.append(pending_, 0, count);
    pending_.erase(0, count);
    return true;
}

bool LoopbackConnection::takeLine(std::string& line) {
    std::size_t end;
    while ((end = pending_.find("\r\n")) == std::string::npos) {
        std::string more = receive(65536);
        if (more.empty()) return false;
        pending_ += more;
    }
    line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    return true;
}

bool LoopbackConnection::receiveRequest(ReceivedRequest& request) {
    request = ReceivedRequest{};
    std::string line;
    do {
        if (!takeLine(line)) return false;
        request.head += line + "\r\n";
    } while (!line.empty());
    request.chunked = containsNoCase(request.header("Transfer-Encoding"), "chunked");
    if (!request.chunked) {
        long length = std::strtol(request.header("Content-Length").c_str(), nullptr, 10);
        return length <= 0 || take(static_cast<std::size_t>(length), request.body);
    }
    for (;;) {
        if (!takeLine(line)) return false;
        std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) break;
        if (!take(size, request.body) || !takeLine(line)) return false;
    }
    do {
        if (!takeLine(line)) return false;
    } while (!line.empty());
    return true;
}

std::string LoopbackConnection::receive(int most) {
    std::string text(static_cast<std::size_t>(most), '\0');
    int n = socket_->read(text.data(), most);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    std::lock_guard guard(receivedLock_);
    received_ += text;
    return text;
}

std::string LoopbackConnection::received() const {
    std::lock_guard guard(receivedLock_);
    return received_;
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

LoopbackServer::LoopbackServer(Script script, const std::string& host)
    : script_(std::move(script)) {
    if (listener_.listen(Endpoint(host, 0))) {
        endpoint_ = Endpoint(host, listener_.localEndpoint().port);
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

std::vector<std::string> LoopbackServer::receivedByConnection() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> bytes;
    for (const auto& connection : connections_) bytes.push_back(connection->received());
    return bytes;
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

}  // namespace zelk::test
