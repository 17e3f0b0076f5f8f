#pragma once
// An origin server for tests of what reaches a server: a LoopbackServer that reads the
// requests of each connection in turn, records every one, and answers it through the
// test's respond function. Without one it answers every request with a 200 "ok". It also
// keeps every byte each connection received, requests or not.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "support/net/loopback_server.h"

namespace zelk::test {

class RecordingOrigin {
public:
    // Answers one request; number counts the requests of all connections, from 0. False
    // closes the connection after the answer.
    using Respond = std::function<bool(LoopbackConnection&, const ReceivedRequest&, int number)>;

    explicit RecordingOrigin(Respond respond = answerOk)
        : respond_(std::move(respond)), server_([this](LoopbackConnection& connection) {
              ReceivedRequest request;
              while (connection.receiveRequest(request)) {
                  int number;
                  {
                      std::lock_guard lock(mutex_);
                      number = static_cast<int>(requests_.size());
                      requests_.push_back(request);
                  }
                  if (!respond_(connection, request, number)) return;
              }
          }) {}

    const Endpoint& endpoint() const { return server_.endpoint(); }
    // "http://127.0.0.1:port" followed by path.
    std::string url(const std::string& path) const {
        return "http://" + server_.endpoint().toString() + path;
    }
    // The requests received so far, in the order they arrived.
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Every byte received so far, one string per connection in the order of acceptance.
    std::vector<std::string> bytesByConnection() const { return server_.receivedByConnection(); }
    LoopbackServer& server() { return server_; }

    static bool answerOk(LoopbackConnection& connection, const ReceivedRequest&, int) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        return true;
    }

private:
    Respond respond_;
    mutable std::mutex mutex_;  // guards requests_
    std::vector<ReceivedRequest> requests_;
    LoopbackServer server_;  // last: its threads use the members above
};

}  // namespace zelk::test
