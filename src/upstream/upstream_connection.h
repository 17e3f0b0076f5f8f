#pragma once
// One connection to an origin server or an upstream proxy, as a Stream. It remembers
// where its socket goes (connectEndpoint) and which origin server and proxy user the
// current traffic is for (serverEndpoint, user), counts the bytes it carries and reports
// them to its traffic sink whenever the server or user changes, when it enters the pool
// and when it is destroyed (the pool's expiry included).
//
// Created by a ServerConnection and used by one thread at a time: the request handler
// that holds it, or the ConnectionPool while it is idle. It has no lock of its own.

#include <string>

#include "net/endpoint.h"
#include "net/socket.h"
#include "runtime/stream.h"
#include "upstream/traffic_sink.h"

namespace zelk {

class UpstreamConnection : public Stream {
public:
    // traffic is borrowed: it must outlive the connection, wherever the pool keeps it.
    explicit UpstreamConnection(TrafficSink& traffic) : traffic_(traffic) {}
    ~UpstreamConnection() override;

    // Sets the socket time-outs to timeoutSeconds (0 or less: none), stores the three
    // values and connects to connectEndpoint within the same time-out (a server that
    // never answers fails with platform::kSocketTimedOut). Logs the outcome.
    [[nodiscard]] bool connect(const Endpoint& connectEndpoint, const Endpoint& serverEndpoint,
                               const std::string& user, int timeoutSeconds);
    // Points the connection at another server or user through the same connectEndpoint:
    // false when proxyEndpoint is not where the socket goes. A change of server or user
    // reports the traffic so far under the old ones first.
    [[nodiscard]] bool retarget(const Endpoint& proxyEndpoint, const Endpoint& serverEndpoint,
                                const std::string& user);
    // Hands the byte counts to the traffic sink under serverEndpoint's host and the user,
    // then starts counting from 0.
    void reportTraffic();

    // 0 when not connected. An error (not a clean end of data) is logged and closes.
    int read(char* buffer, int count) override;
    // Whether the last read that failed ran out of time (the server did not answer within
    // the time-out); the close that follows a failed read clears the socket's own error.
    bool readTimedOut() const { return readTimedOut_; }
    // 0 when not connected or on failure. The first write on a fresh or pooled connection
    // reconnects once when the socket turns out to be dead (see mayReconnect).
    int write(const char* data, int count) override;
    // Moves up to count bytes that come from the server on to `to` inside the system
    // (ConnectedSocket::relayTo), counting them as received. 0 at the end of the data or on
    // failure; a failure of the server's side is logged and closes, as in read, and one of
    // to's side is kept by to.
    long relayTo(ConnectedSocket& to, const platform::RelayPipe& pipe, long count);
    // Closes the socket; logs "Disconnected from" when it was connected.
    void close() override;
    // Wakes and fails a read or write blocked on the socket. Unlike close, callable from
    // another thread (a stopping server); the owner's next call sees the failure.
    void interrupt() { socket_.close(); }
    int error() override { return socket_.error(); }
    bool setError(int code) override { return socket_.setError(code); }
    std::string errorText(int code) override { return socket_.errorText(code); }

    // Whether a read would return at once: the server closed the connection or sent
    // something nobody asked for. Consumes nothing.
    bool isReadable() { return socket_.isReadable(); }
    bool isConnected() const { return connected_; }

    // A server may close an idle kept connection just before it is reused; the first
    // write after a fresh connect or after leaving the pool is therefore allowed one
    // reconnect. The pool grants it again on take.
    void allowReconnect() { mayReconnect_ = true; }
    bool mayReconnect() const { return mayReconnect_; }

    const Endpoint& connectEndpoint() const { return connectEndpoint_; }
    const Endpoint& serverEndpoint() const { return serverEndpoint_; }
    const std::string& user() const { return user_; }
    // Bytes since the last report.
    double bytesReceived() const { return bytesReceived_; }
    double bytesSent() const { return bytesSent_; }

private:
    // ": " and the socket's error text when it has an error code, else nothing.
    std::string errorSuffix();

    TrafficSink& traffic_;
    ConnectedSocket socket_;
    Endpoint connectEndpoint_;
    Endpoint serverEndpoint_;
    std::string user_;
    double bytesReceived_ = 0;
    double bytesSent_ = 0;
    bool connected_ = false;
    bool mayReconnect_ = false;
    bool readTimedOut_ = false;
};

}  // namespace zelk
