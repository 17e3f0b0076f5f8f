#pragma once
// A scripted origin for network tests: listens on 127.0.0.1 (or another loopback host,
// such as "[::1]") at a port the system picks,
// accepts connections on a thread of its own and runs the test's script for each one on
// a further thread, closing the connection when the script returns. It counts accepted
// and finished connections so that tests can wait for them instead of sleeping.
//
// Stopping (or destroying) the server closes the listener and every open connection,
// which makes a script's blocked read fail, and joins all threads. A script that waits
// for something else should wait through LoopbackConnection::waitUntil, which gives up
// when the server stops.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/endpoint.h"
#include "net/socket.h"

namespace zelk::test {

// A request as an origin script received it: the head as sent (up to and including the
// empty line) and the body as framed by Content-Length or chunks, the framing removed.
struct ReceivedRequest {
    std::string head;
    std::string body;
    bool chunked = false;

    // The request line.
    std::string line() const { return head.substr(0, head.find("\r\n")); }
    // The value of the first header of that name (letter case ignored), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // Every value of the headers of that name, in order.
    std::vector<std::string> headerValues(std::string_view name) const;
};

// One accepted connection, as a script sees it.
class LoopbackConnection {
public:
    LoopbackConnection(std::unique_ptr<ConnectedSocket> socket, int index,
                       const std::atomic<bool>& stopping)
        : socket_(std::move(socket)), index_(index), stopping_(stopping) {}

    ConnectedSocket& socket() { return *socket_; }
    // 0 for the first connection the server accepted, 1 for the next, ...
    int index() const { return index_; }

    // Waits for data and returns what one read gives (at most `most` bytes); empty at the
    // end of the connection or on failure.
    std::string receive(int most = 4096);
    // Every byte received on the connection so far, whichever call read it. Any thread.
    std::string received() const;
    // Reads until the text read so far contains marker; false when the connection ends
    // first. text gets everything read, which may go past the marker.
    bool receiveUntil(std::string_view marker, std::string& text);
    // Reads until the peer closes; returns everything read.
    std::string receiveAll();
    bool send(std::string_view text) { return socket_->writeAll(text.data(), int(text.size())); }
    // Reads the next request, head and body; bytes read past it are kept for the next
    // call. False when the connection ends before a whole request arrived.
    bool receiveRequest(ReceivedRequest& request);

    // Waits until condition holds (checked every millisecond); false when the server
    // stops first.
    bool waitUntil(const std::function<bool()>& condition);

private:
    // Takes exactly count bytes, from pending_ first.
    bool take(std::size_t count, std::string& out);
    bool takeLine(std::string& line);

    std::unique_ptr<ConnectedSocket> socket_;
    std::string pending_;              // received but not yet handed out by receiveRequest
    mutable std::mutex receivedLock_;  // guards received_
    std::string received_;
    int index_;
    const std::atomic<bool>& stopping_;
};

class LoopbackServer {
public:
    using Script = std::function<void(LoopbackConnection&)>;

    // Without a script each connection is held open, reading and discarding, until the
    // peer closes it.
    explicit LoopbackServer(Script script = {}, const std::string& host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Where clients connect: the host as given and the port.
    const Endpoint& endpoint() const { return endpoint_; }

    // The bytes each connection received so far, in the order of acceptance.
    std::vector<std::string> receivedByConnection() const;

    int acceptedCount() const;
    // Connections whose script has returned and which are closed.
    int finishedCount() const;
    // Wait until at least count connections were accepted (finished); false after
    // limitMs.
    bool waitForAccepted(int count, unsigned limitMs = 5000) const;
    bool waitForFinished(int count, unsigned limitMs = 5000) const;

    void stop();

private:
    void acceptLoop();
    void serve(LoopbackConnection& connection);

    Script script_;
    ListeningSocket listener_;
    Endpoint endpoint_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<LoopbackConnection>> connections_;
    std::vector<std::thread> workers_;
    int accepted_ = 0;
    int finished_ = 0;

    std::thread acceptor_;  // started last, joined first
};

}  // namespace zelk::test
