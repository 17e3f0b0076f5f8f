#pragma once
// A client connection to a proxy that speaks raw bytes, for requests curl will not send
// (no Host header, a CONNECT followed by more requests, bytes right behind a head).

#include <cstddef>
#include <string>

#include "net/endpoint.h"
#include "net/socket.h"

namespace zelk::test {

class RawClient {
public:
    explicit RawClient(const Endpoint& proxy, int receiveTimeoutMs = 15000) {
        socket_.setReceiveTimeout(receiveTimeoutMs);
        connected_ = socket_.connect(proxy);
    }
    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return socket_.writeAll(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Everything up to and including marker (the rest is kept); what came when the
    // connection ended first.
    std::string receiveUntil(const std::string& marker) {
        while (pending_.find(marker) == std::string::npos && fill()) {
        }
        std::size_t end = pending_.find(marker);
        end = end == std::string::npos ? pending_.size() : end + marker.size();
        std::string text = pending_.substr(0, end);
        pending_.erase(0, end);
        return text;
    }
    std::string receiveBytes(std::size_t count) {
        while (pending_.size() < count && fill()) {
        }
        std::string text = pending_.substr(0, count);
        pending_.erase(0, text.size());
        return text;
    }
    // Everything until the connection ends (or a receive times out).
    std::string receiveAll() {
        while (fill()) {
        }
        std::string text;
        text.swap(pending_);
        return text;
    }
    // Whether the proxy closed the connection cleanly (after any bytes still pending).
    bool closedByProxy() {
        while (fill()) {
        }
        return socket_.error() == 0;
    }
    // Whether the connection ended without the proxy sending anything more.
    bool endedWithoutMore() {
        char byte;
        return pending_.empty() && socket_.read(&byte, 1) == 0;
    }
    void close() { socket_.close(); }

private:
    bool fill() {
        char buffer[16384];
        int n = socket_.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    ConnectedSocket socket_;
    bool connected_ = false;
    std::string pending_;
};

}  // namespace zelk::test
