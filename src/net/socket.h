#pragma once
// Sockets as streams. Socket holds one IPv4 or IPv6 socket and is the common part: open, connect,
// listen, accept, the zero-time readability test and the peer's address. ListeningSocket
// is the listener's; ConnectedSocket is a client or server connection whose reads and
// writes wait at most a time-out each.
//
// A socket belongs to one thread at a time (its owner: the listener, a request handler,
// or the connection pool while idle). The one exception is close, which any thread may
// call to stop the owner: it wakes a call that is blocked in accept, recv, send, connect
// or a wait (by shutting the socket down, because closing a descriptor does not wake
// blocked calls on Linux), makes that call fail, and releases the descriptor only after
// the call has returned, so that its number cannot be reused under the owner's feet.

#include <memory>
#include <mutex>
#include <vector>

#include "net/endpoint.h"
#include "net/ip_address.h"
#include "platform/socket.h"
#include "platform/socket_relay.h"
#include "runtime/handle_stream.h"

namespace zelk {

class Socket : public HandleStream {
public:
    // Clients that connect while the listener is busy, or while every handler slot is
    // taken, wait in this queue. A short queue overflows under a burst of connecting
    // clients, and each dropped SYN then waits a second or more for its retransmission.
    static constexpr int kListenBacklog = platform::kMaxListenBacklog;

    explicit Socket(bool datagram = false) : datagram_(datagram) {}
    ~Socket() override;

    // Creates an IPv4 socket unless one is held. True when one is held afterwards.
    bool open();
    // Closes the held socket and takes over handle (an accepted connection).
    void attach(platform::Handle handle);
    // Resolves the endpoint's host (IpAddress::resolve), opens a socket of its family and
    // connects. When the address was a name's IPv4 one and cannot be reached, the name's
    // first IPv6 address is tried next, within the same time. timeoutMs bounds the whole
    // connect (negative: the system's own limit, which can be minutes for a server that
    // never answers). On failure the socket is closed and the code kept:
    // platform::kUnknownHost for a host without an address, platform::kSocketTimedOut when
    // the time ran out, otherwise the system's.
    [[nodiscard]] bool connect(const Endpoint& endpoint, int timeoutMs = -1);
    // Resolves, opens, allows quick re-binding of the address, binds and listens with a
    // queue of backlog pending connections (by default the system's maximum). An IPv6
    // wildcard ("[::]") takes IPv4 connections too where the system allows it. On failure
    // the socket is closed and the code kept.
    [[nodiscard]] bool listen(const Endpoint& endpoint, int backlog = kListenBacklog);
    // The next connection on a listening socket, owned by the caller; kInvalidHandle on
    // failure (also when the socket is closed meanwhile).
    platform::Handle accept();

    // Whether a read would return at once: data, an end of connection or an error is
    // pending. Looks without waiting and without consuming anything.
    bool isReadable();
    // Waits up to timeoutMs until first or second is readable as isReadable counts it; a
    // socket that is closed, or closed by another thread during the wait, counts as
    // readable because its next read returns at once. A mask of platform::kFirstReady and
    // platform::kSecondReady; 0 when the time ran out; -1 when the wait failed (the error
    // is kept in first).
    static int waitEitherReadable(Socket& first, Socket& second, int timeoutMs);
    // The connected peer as dotted quad (or IPv6 text, without brackets) and port; empty
    // host and port 0 when unknown. An IPv4 peer of a socket that serves both families
    // shows as its IPv4 address.
    Endpoint peer();
    // The local address the socket is bound to, in the same form (the port chosen for a
    // listen on port 0).
    Endpoint localEndpoint();

    // One recv or send, without any wait; 0 with the error kept on failure. A read of 0
    // with error 0 is the end of data.
    int read(char* buffer, int count) override;
    int write(const char* data, int count) override;
    // A socket has no position or size; these do nothing and report no error.
    std::int64_t seek(std::int64_t offset, int origin) override;
    std::int64_t size() override { return 0; }
    // Clears the error and closes. Callable from any thread (see above).
    void close() override;
    // Sends the end of the data after what was written, and goes on receiving: the peer
    // knows an answer is whole while the rest of what it sends is still read.
    void finishSending();

    int error() override;
    bool setError(int code) override;
    std::string errorText(int code) override;

    platform::Handle handle() const;
    bool isValid() const;

protected:
    // One recv (send) that waits at most timeoutMs (0: not at all, negative: no limit).
    int receive(char* buffer, int count, int timeoutMs);
    int send(const char* data, int count, int timeoutMs);
    // One move of platform::moveBetween from this socket to `to`, this side waiting at
    // most receiveTimeoutMs and the other sendTimeoutMs (0 or negative: no limit).
    long relay(Socket& to, const platform::RelayPipe& pipe, long count, int receiveTimeoutMs,
               int sendTimeoutMs);

private:
    class Use;

    // Opens a socket of the address's family, closing a held one of the other family.
    bool openFor(const IpAddress& address);
    // One attempt: a fresh socket for address, connected within timeoutMs. The error
    // code, 0 on success; the socket is closed on failure.
    int connectTo(const IpAddress& address, int port, int timeoutMs);

    // False, with the error kept, when the socket is gone or the wait failed or ran out.
    bool waitUntil(const Use& use, platform::SocketWait direction, int timeoutMs);
    // Gives the socket the time-out of timeoutMs (none for a negative one) unless it has
    // it already; current is what the socket has. False when the system refused.
    static bool useTimeout(const Use& use, int timeoutMs, int& current,
                           bool (*set)(platform::Handle, int));
    // The result of a recv or send, and the error to keep for it.
    int finish(const Use& use, long result);

    bool datagram_;
    bool ipv6_ = false;                      // the family of a socket this one opened
    mutable std::mutex mutex_;               // guards handle_, users_ and retired_
    int users_ = 0;                          // calls in progress on the current handle
    std::vector<platform::Handle> retired_;  // closed while in use; released after it
    // The time-outs the current handle has, in ms (0: none); the owner's alone.
    int receiveTimeoutSet_ = 0;
    int sendTimeoutSet_ = 0;
};

class ConnectedSocket : public Socket {
public:
    ConnectedSocket() = default;
    // Takes over an accepted connection.
    explicit ConnectedSocket(platform::Handle handle) { attach(handle); }

    // Milliseconds that read (write) waits for the socket to become readable (writable)
    // before it gives up with platform::kSocketTimedOut, returning 0 without having
    // moved a byte (a write may have sent a part). 0 only looks; -1 (the start value)
    // waits as long as it takes. The wait is that of the read or write call itself.
    void setReceiveTimeout(int ms) { receiveTimeout_ = ms; }
    void setSendTimeout(int ms) { sendTimeout_ = ms; }
    int receiveTimeout() const { return receiveTimeout_; }
    int sendTimeout() const { return sendTimeout_; }

    // Waits, then one recv; fewer bytes than asked are normal.
    int read(char* buffer, int count) override;
    // Waits, then one send; it may write fewer bytes than asked.
    int write(const char* data, int count) override;

    // Moves up to count bytes that come on this socket on to `to` inside the system,
    // through pipe (see platform/socket_relay.h), without copying them through the
    // process: waits for them as read does, then writes all it took as writeAll would,
    // each side with its own time-out. The bytes that reached `to`; 0 at the end of this
    // socket's data. On failure the socket that failed keeps the error (a part may have
    // moved before).
    long relayTo(ConnectedSocket& to, const platform::RelayPipe& pipe, long count) {
        return relay(to, pipe, count, receiveTimeout_, to.sendTimeout_);
    }

private:
    int receiveTimeout_ = -1;
    int sendTimeout_ = -1;
};

class ListeningSocket : public Socket {
public:
    // The next connection as a ConnectedSocket; null on failure, with the error kept
    // here. Returns at once with null when another thread closes this socket.
    std::unique_ptr<ConnectedSocket> acceptConnection();
};

}  // namespace zelk
