#include "net/socket.h"

#include <atomic>
#include <utility>

#include "net/ip_address.h"
#include "platform/process_info.h"

namespace zelk {

// Marks one call in progress on the socket's current handle, so that a close from
// another thread meanwhile only shuts the socket down and leaves the release of the
// descriptor to the end of the call.
class Socket::Use {
public:
    explicit Use(Socket& socket) : socket_(socket) {
        std::lock_guard guard(socket_.mutex_);
        handle_ = socket_.handle_;
        if (handle_ != platform::kInvalidHandle) ++socket_.users_;
    }
    ~Use() {
        if (handle_ == platform::kInvalidHandle) return;
        std::lock_guard guard(socket_.mutex_);
        if (--socket_.users_ == 0) {
            for (platform::Handle h : socket_.retired_) platform::closeSocket(h);
            socket_.retired_.clear();
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    platform::Handle handle() const { return handle_; }
    bool valid() const { return handle_ != platform::kInvalidHandle; }
    // Whether the socket was closed since the use began.
    bool closed() const {
        std::lock_guard guard(socket_.mutex_);
        return socket_.handle_ != handle_;
    }

private:
    Socket& socket_;
    platform::Handle handle_;
};

namespace {

platform::SocketAddress socketAddressOf(const IpAddress& address, int port) {
    platform::SocketAddress socketAddress;
    socketAddress.port = port;
    if (address.isIpv6()) {
        socketAddress.ipv6 = true;
        socketAddress.address6 = address.ipv6Bytes();
    } else {
        socketAddress.address = address.value();
    }
    return socketAddress;
}

Endpoint endpointOf(const platform::SocketAddress& address) {
    IpAddress ip =
        address.ipv6 ? IpAddress::fromIpv6(address.address6) : IpAddress(address.address);
    return Endpoint(ip.toString(), address.port);
}

// What is left of timeoutMs since start; negative stays negative (no limit).
int remainingMs(int timeoutMs, std::uint64_t start) {
    if (timeoutMs < 0) return timeoutMs;
    std::uint64_t spent = platform::tickCount() - start;
    return spent >= static_cast<std::uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

}  // namespace

Socket::~Socket() { close(); }

bool Socket::open() {
    {
        std::lock_guard guard(mutex_);
        if (handle_ != platform::kInvalidHandle) return true;
    }
    platform::Handle created = platform::createSocket(datagram_, false);
    if (created == platform::kInvalidHandle) return setError(platform::lastError());
    {
        std::lock_guard guard(mutex_);
        handle_ = created;
        ipv6_ = false;
    }
    receiveTimeoutSet_ = sendTimeoutSet_ = 0;
    return setError(0);
}

bool Socket::openFor(const IpAddress& address) {
    {
        std::lock_guard guard(mutex_);
        if (handle_ != platform::kInvalidHandle && ipv6_ == address.isIpv6()) return true;
    }
    close();
    platform::Handle created = platform::createSocket(datagram_, address.isIpv6());
    if (created == platform::kInvalidHandle) return setError(platform::lastError());
    {
        std::lock_guard guard(mutex_);
        handle_ = created;
        ipv6_ = address.isIpv6();
    }
    receiveTimeoutSet_ = sendTimeoutSet_ = 0;
    return setError(0);
}

void Socket::attach(platform::Handle handle) {
    close();
    std::lock_guard guard(mutex_);
    handle_ = handle;
    receiveTimeoutSet_ = sendTimeoutSet_ = 0;
}

int Socket::connectTo(const IpAddress& address, int port, int timeoutMs) {
    if (!openFor(address)) return error() != 0 ? error() : platform::closedSocketError();
    int code = 0;
    {
        Use use(*this);
        if (!use.valid()) {
            code = platform::closedSocketError();
        } else if (!platform::connectSocket(use.handle(), socketAddressOf(address, port),
                                            timeoutMs)) {
            code = platform::lastError();
        } else if (use.closed()) {
            code = platform::closedSocketError();
        } else {
            // A request head is written before its body; it must not wait for an ACK.
            // Without the option the connection still works, only slower.
            (void)platform::setNoDelay(use.handle());
        }
    }
    if (code != 0) close();
    return code;
}

bool Socket::connect(const Endpoint& endpoint, int timeoutMs) {
    IpAddress address;
    if (!IpAddress::resolve(endpoint.host, address)) {
        close();
        return setError(platform::kUnknownHost);
    }
    std::uint64_t start = platform::tickCount();
    int code = connectTo(address, endpoint.port, timeoutMs);
    // A name with addresses of both families is reached over IPv4 first; its IPv6 address
    // is the way on when that fails, in whatever time is left. A socket closed by another
    // thread meanwhile was stopped, not refused.
    if (code != 0 && code != platform::closedSocketError() && !address.isIpv6() &&
        remainingMs(timeoutMs, start) != 0) {
        IpAddress second;
        if (IpAddress::resolveIpv6(endpoint.host, second)) {
            int left = remainingMs(timeoutMs, start);
            code = left == 0 ? platform::kSocketTimedOut : connectTo(second, endpoint.port, left);
        }
    }
    return setError(code);
}

bool Socket::listen(const Endpoint& endpoint, int backlog) {
    int code = 0;
    IpAddress address;
    if (!IpAddress::resolve(endpoint.host, address)) {
        code = platform::kUnknownHost;
    } else if (!openFor(address)) {
        return false;
    } else {
        Use use(*this);
        platform::SocketAddress local = socketAddressOf(address, endpoint.port);
        if (!use.valid()) {
            code = platform::closedSocketError();
        } else {
            // Both families on the IPv6 wildcard where the system allows it; where it does
            // not, the socket still serves IPv6.
            if (address.isIpv6() && address.isAny()) (void)platform::setDualStack(use.handle());
            if (!platform::setReuseAddress(use.handle()) ||
                !platform::bindSocket(use.handle(), local) ||
                !platform::listenSocket(use.handle(), backlog)) {
                code = platform::lastError();
            }
        }
    }
    if (code != 0) {
        close();
        return setError(code);
    }
    return setError(0);
}

platform::Handle Socket::accept() {
    Use use(*this);
    if (!use.valid()) {
        setError(platform::closedSocketError());
        return platform::kInvalidHandle;
    }
    platform::Handle accepted = platform::acceptSocket(use.handle());
    int code = accepted == platform::kInvalidHandle ? platform::lastError() : 0;
    // A close from another thread makes the accept fail (or come too late to be used).
    if (use.closed()) {
        platform::closeSocket(accepted);
        accepted = platform::kInvalidHandle;
        code = platform::closedSocketError();
    }
    setError(code);
    return accepted;
}

bool Socket::isReadable() {
    Use use(*this);
    if (!use.valid()) {
        setError(platform::closedSocketError());
        return false;
    }
    int ready = platform::waitSocket(use.handle(), platform::SocketWait::kReadable, 0);
    if (ready < 0) {
        setError(platform::lastError());
        return false;
    }
    setError(0);
    return ready > 0;
}

int Socket::waitEitherReadable(Socket& first, Socket& second, int timeoutMs) {
    Use a(first);
    Use b(second);
    // A closed side is ready at once; the other is only looked at then.
    if (!a.valid() || !b.valid()) {
        auto readyNow = [](const Use& use) {
            return !use.valid() ||
                   platform::waitSocket(use.handle(), platform::SocketWait::kReadable, 0) != 0;
        };
        return (readyNow(a) ? platform::kFirstReady : 0) |
               (readyNow(b) ? platform::kSecondReady : 0);
    }
    int ready = platform::waitEither(a.handle(), b.handle(), timeoutMs);
    if (ready < 0) {
        first.setError(platform::lastError());
        return -1;
    }
    return ready;
}

Endpoint Socket::peer() {
    Use use(*this);
    platform::SocketAddress address;
    if (!use.valid() || !platform::peerAddress(use.handle(), address)) return Endpoint();
    return endpointOf(address);
}

Endpoint Socket::localEndpoint() {
    Use use(*this);
    platform::SocketAddress address;
    if (!use.valid() || !platform::localAddress(use.handle(), address)) return Endpoint();
    return endpointOf(address);
}

bool Socket::waitUntil(const Use& use, platform::SocketWait direction, int timeoutMs) {
    if (!use.valid()) return setError(platform::closedSocketError());
    if (timeoutMs < 0) return true;
    int ready = platform::waitSocket(use.handle(), direction, timeoutMs);
    if (ready > 0) return true;
    return setError(ready == 0 ? platform::kSocketTimedOut : platform::lastError());
}

int Socket::finish(const Use& use, long result) {
    int code = result < 0 ? platform::lastError() : 0;
    // Woken by a close from another thread: what looks like an end of data is not one.
    if (use.closed()) code = platform::closedSocketError();
    setError(code);
    return code == 0 ? static_cast<int>(result) : 0;
}

bool Socket::useTimeout(const Use& use, int timeoutMs, int& current,
                        bool (*set)(platform::Handle, int)) {
    int wanted = timeoutMs > 0 ? timeoutMs : 0;
    if (current == wanted) return true;
    if (!set(use.handle(), wanted)) return false;
    current = wanted;
    return true;
}

// The wait is the blocking call's own, bounded by the time-out that the socket keeps, so
// that a read or write costs one system call whether or not the peer is ready yet (a try
// without waiting, then a wait, then the call again would cost three). A time-out of 0
// only looks. Should the socket refuse the time-out, a wait of our own bounds the call.
int Socket::receive(char* buffer, int count, int timeoutMs) {
    Use use(*this);
    if (!use.valid()) {
        setError(platform::closedSocketError());
        return 0;
    }
    if (timeoutMs == 0) {
        long n = platform::receiveSocketNow(use.handle(), buffer, count);
        if (n != platform::kNotReady) return finish(use, n);
        setError(platform::kSocketTimedOut);
        return 0;
    }
    if (!useTimeout(use, timeoutMs, receiveTimeoutSet_, platform::setReceiveTimeout) &&
        !waitUntil(use, platform::SocketWait::kReadable, timeoutMs)) {
        return 0;
    }
    return finish(use, platform::receiveSocket(use.handle(), buffer, count));
}

int Socket::send(const char* data, int count, int timeoutMs) {
    Use use(*this);
    if (!use.valid()) {
        setError(platform::closedSocketError());
        return 0;
    }
    if (timeoutMs == 0) {
        long n = platform::sendSocketNow(use.handle(), data, count);
        if (n != platform::kNotReady) return finish(use, n);
        setError(platform::kSocketTimedOut);
        return 0;
    }
    if (!useTimeout(use, timeoutMs, sendTimeoutSet_, platform::setSendTimeout) &&
        !waitUntil(use, platform::SocketWait::kWritable, timeoutMs)) {
        return 0;
    }
    return finish(use, platform::sendSocket(use.handle(), data, count));
}

long Socket::relay(Socket& to, const platform::RelayPipe& pipe, long count, int receiveTimeoutMs,
                   int sendTimeoutMs) {
    Use from(*this);
    Use into(to);
    if (!from.valid() || !into.valid()) {
        (from.valid() ? to : *this).setError(platform::closedSocketError());
        return 0;
    }
    // A time-out the system refuses leaves the move without one; it still ends with the
    // connection.
    (void)useTimeout(from, receiveTimeoutMs, receiveTimeoutSet_, platform::setReceiveTimeout);
    (void)useTimeout(into, sendTimeoutMs, to.sendTimeoutSet_, platform::setSendTimeout);
    platform::RelayMove move = platform::moveBetween(from.handle(), into.handle(), pipe, count);
    int code = move.failed ? platform::lastError() : 0;
    int fromCode = move.failed && move.fromSide ? code : 0;
    int intoCode = move.failed && !move.fromSide ? code : 0;
    // Woken by a close from another thread: what looks like an end of data is not one.
    if (from.closed()) fromCode = platform::closedSocketError();
    if (into.closed()) intoCode = platform::closedSocketError();
    setError(fromCode);
    to.setError(intoCode);
    return move.moved;
}

int Socket::read(char* buffer, int count) { return receive(buffer, count, -1); }

int Socket::write(const char* data, int count) { return send(data, count, -1); }

std::int64_t Socket::seek(std::int64_t offset, int origin) {
    (void)offset, (void)origin;
    return 0;
}

void Socket::close() {
    setError(0);
    std::lock_guard guard(mutex_);
    platform::Handle handle = std::exchange(handle_, platform::kInvalidHandle);
    if (handle == platform::kInvalidHandle) return;
    if (users_ > 0) {
        platform::shutdownSocket(handle);
        retired_.push_back(handle);
    } else {
        platform::closeSocket(handle);
    }
}

void Socket::finishSending() {
    Use use(*this);
    if (use.valid()) platform::shutdownSocketSending(use.handle());
}

// The error is written by the owner and cleared by a close from another thread.
int Socket::error() { return std::atomic_ref<int>(error_).load(std::memory_order_relaxed); }

bool Socket::setError(int code) {
    std::atomic_ref<int>(error_).store(code, std::memory_order_relaxed);
    return code == 0;
}

std::string Socket::errorText(int code) {
    if (code == platform::kUnknownHost) return "Unknown host";
    return platform::socketErrorText(code);
}

platform::Handle Socket::handle() const {
    std::lock_guard guard(mutex_);
    return handle_;
}

bool Socket::isValid() const { return handle() != platform::kInvalidHandle; }

int ConnectedSocket::read(char* buffer, int count) {
    return receive(buffer, count, receiveTimeout_);
}

int ConnectedSocket::write(const char* data, int count) { return send(data, count, sendTimeout_); }

std::unique_ptr<ConnectedSocket> ListeningSocket::acceptConnection() {
    platform::Handle accepted = accept();
    if (accepted == platform::kInvalidHandle) return nullptr;
    return std::make_unique<ConnectedSocket>(accepted);
}

}  // namespace zelk
