#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "platform/process_info.h"
#include "platform/socket.h"

namespace zelk::platform {

namespace {

// Returns the failure marker after making a system time-out look like our own.
template <typename T>
T fail(T result) {
    if (errno == ETIMEDOUT) errno = kSocketTimedOut;
    return result;
}

// The system's form of an address, and its length.
socklen_t toSockaddr(const SocketAddress& address, sockaddr_storage& storage) {
    storage = {};
    if (address.ipv6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address.address6.data(), address.address6.size());
        in6.sin6_port = htons(static_cast<std::uint16_t>(address.port));
        std::memcpy(&storage, &in6, sizeof in6);
        return sizeof in6;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address.address;
    in.sin_port = htons(static_cast<std::uint16_t>(address.port));
    std::memcpy(&storage, &in, sizeof in);
    return sizeof in;
}

bool validPort(const SocketAddress& address) {
    if (address.port >= 0 && address.port <= 65535) return true;
    errno = EINVAL;
    return false;
}

bool isIpv4Mapped(const in6_addr& address) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address.s6_addr, kPrefix, sizeof kPrefix) == 0;
}

bool fromSockaddr(const sockaddr_storage& storage, SocketAddress& address) {
    if (storage.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &storage, sizeof in6);
        address = {};
        address.port = ntohs(in6.sin6_port);
        // An IPv4 client of a socket that serves both families: it is the IPv4 address
        // that access lists, logs and the rest of the proxy know it by.
        if (isIpv4Mapped(in6.sin6_addr)) {
            std::memcpy(&address.address, in6.sin6_addr.s6_addr + 12, sizeof address.address);
        } else {
            address.ipv6 = true;
            std::memcpy(address.address6.data(), in6.sin6_addr.s6_addr, address.address6.size());
        }
        return true;
    }
    if (storage.ss_family != AF_INET) return false;
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
    address = {};
    address.address = in.sin_addr.s_addr;
    address.port = ntohs(in.sin_port);
    return true;
}

bool endsWithInvalidDomain(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!lower.empty() && lower.back() == '.') lower.pop_back();
    constexpr std::string_view kInvalid = "invalid";
    if (lower == kInvalid) return true;
    return lower.size() > kInvalid.size() &&
           lower.compare(lower.size() - kInvalid.size(), kInvalid.size(), kInvalid) == 0 &&
           lower[lower.size() - kInvalid.size() - 1] == '.';
}

}  // namespace

void initializeNetwork() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

Handle createSocket(bool datagram, bool ipv6) {
    initializeNetwork();
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET,
                      (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    return fd < 0 ? fail(kInvalidHandle) : fd;
}

void closeSocket(Handle handle) {
    if (handle != kInvalidHandle) ::close(handle);
}

void shutdownSocket(Handle handle) {
    if (handle != kInvalidHandle) ::shutdown(handle, SHUT_RDWR);
}

void shutdownSocketSending(Handle handle) {
    if (handle != kInvalidHandle) ::shutdown(handle, SHUT_WR);
}

namespace {

// The outcome of a connect that is under way: waits until the socket is writable or
// timeoutMs (negative: no limit) has passed, then reads the connect's own result.
bool finishConnect(Handle handle, int timeoutMs) {
    std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        pollfd p{handle, POLLOUT, 0};
        int wait = -1;
        if (timeoutMs >= 0) {
            std::uint64_t now = tickCount();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(false);
        if (r == 0) {
            errno = kSocketTimedOut;
            return false;
        }
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return false;
        }
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return fail(false);
        if (code == 0) return true;
        errno = code;
        return fail(false);
    }
}

}  // namespace

bool connectSocket(Handle handle, const SocketAddress& address) {
    return connectSocket(handle, address, -1);
}

bool connectSocket(Handle handle, const SocketAddress& address, int timeoutMs) {
    if (!validPort(address)) return false;
    sockaddr_storage storage;
    socklen_t length = toSockaddr(address, storage);
    const auto* target = reinterpret_cast<const sockaddr*>(&storage);
    if (timeoutMs < 0) {
        if (::connect(handle, target, length) == 0) return true;
        if (errno != EINTR) return fail(false);
        // An interrupted connect goes on in the background; wait for its outcome.
        return finishConnect(handle, -1);
    }
    // A blocking connect waits as long as the system lets it; the bound needs a connect
    // that returns at once and a wait of our own.
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return fail(false);
    bool connected = ::connect(handle, target, length) == 0;
    if (!connected) {
        connected = (errno == EINPROGRESS || errno == EINTR) ? finishConnect(handle, timeoutMs)
                                                             : fail(false);
    }
    int code = errno;
    ::fcntl(handle, F_SETFL, flags);
    errno = code;
    return connected;
}

bool setReuseAddress(Handle handle) {
    int on = 1;
    return ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || fail(false);
}

bool setNoDelay(Handle handle) {
    int on = 1;
    return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 || fail(false);
}

bool setDualStack(Handle handle) {
    int off = 0;
    return ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 || fail(false);
}

bool bindSocket(Handle handle, const SocketAddress& address) {
    if (!validPort(address)) return false;
    sockaddr_storage storage;
    socklen_t length = toSockaddr(address, storage);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&storage), length) == 0 || fail(false);
}

bool listenSocket(Handle handle, int backlog) {
    // The kernel cuts a larger backlog down to its configured maximum (somaxconn).
    if (backlog == kMaxListenBacklog) backlog = std::numeric_limits<int>::max();
    if (::listen(handle, backlog) != 0) return fail(false);
    // Accepted sockets inherit Nagle's switch from the listener (Linux and the BSDs
    // alike), which spares the accept loop a call per connection. Without it the
    // connections still work, only slower.
    (void)setNoDelay(handle);
    // Non-blocking, so that a busy accept loop takes the next connection in one call and
    // waits in poll only when the queue is empty. Accepted sockets do not inherit it.
    int flags = ::fcntl(handle, F_GETFL);
    return (flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0) || fail(false);
}

Handle acceptSocket(Handle handle) {
    for (;;) {
        int fd = ::accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(kInvalidHandle);
        // The wait happens in poll rather than in accept4: the thread sanitizer holds a
        // signal back while a thread sits in accept4 (it runs the handler only after the
        // call returns), so a console stop would wait for the next connection. A shutdown
        // from another thread ends the poll as it ends an accept.
        pollfd p{handle, POLLIN, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) return fail(kInvalidHandle);
    }
}

namespace {

// A blocking call that SO_RCVTIMEO or SO_SNDTIMEO ended reports EAGAIN.
long finishBlocking(ssize_t n) {
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) errno = kSocketTimedOut;
    return fail(-1L);
}

bool setTimeout(Handle handle, int option, int timeoutMs) {
    timeval tv{};
    if (timeoutMs > 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
    }
    return ::setsockopt(handle, SOL_SOCKET, option, &tv, sizeof tv) == 0 || fail(false);
}

}  // namespace

long receiveSocket(Handle handle, char* buffer, int count) {
    ssize_t n;
    do {
        n = ::recv(handle, buffer, static_cast<size_t>(std::max(count, 0)), 0);
    } while (n < 0 && errno == EINTR);
    return finishBlocking(n);
}

long sendSocket(Handle handle, const char* data, int count) {
    ssize_t n;
    do {
        n = ::send(handle, data, static_cast<size_t>(std::max(count, 0)), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return finishBlocking(n);
}

bool setReceiveTimeout(Handle handle, int timeoutMs) {
    return setTimeout(handle, SO_RCVTIMEO, timeoutMs);
}

bool setSendTimeout(Handle handle, int timeoutMs) {
    return setTimeout(handle, SO_SNDTIMEO, timeoutMs);
}

namespace {

long finishNow(ssize_t n) {
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNotReady;
    return fail(-1L);
}

}  // namespace

long receiveSocketNow(Handle handle, char* buffer, int count) {
    ssize_t n;
    do {
        n = ::recv(handle, buffer, static_cast<size_t>(std::max(count, 0)), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return finishNow(n);
}

long sendSocketNow(Handle handle, const char* data, int count) {
    ssize_t n;
    do {
        n = ::send(handle, data, static_cast<size_t>(std::max(count, 0)),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return finishNow(n);
}

int waitSocket(Handle handle, SocketWait direction, int timeoutMs) {
    short events = direction == SocketWait::kReadable ? POLLIN : POLLOUT;
    std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        pollfd p{handle, events, 0};
        std::uint64_t now = tickCount();
        int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(-1);
        if (r == 0) {
            errno = kSocketTimedOut;
            return 0;
        }
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        return 1;  // ready, ended or failed: the next call tells which
    }
}

int waitEither(Handle first, Handle second, int timeoutMs) {
    std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        pollfd p[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
        std::uint64_t now = tickCount();
        int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        int r = ::poll(p, 2, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(-1);
        if (r == 0) {
            errno = kSocketTimedOut;
            return 0;
        }
        if ((p[0].revents | p[1].revents) & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        // Ready, ended or failed: the next call on that socket tells which.
        return (p[0].revents ? kFirstReady : 0) | (p[1].revents ? kSecondReady : 0);
    }
}

bool peerAddress(Handle handle, SocketAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return fail(false);
    }
    return fromSockaddr(storage, address);
}

bool localAddress(Handle handle, SocketAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return fail(false);
    }
    return fromSockaddr(storage, address);
}

namespace {

// Every address of the family for the name, in the resolver's order, without duplicates.
template <typename Address>
bool lookupFamily(const std::string& name, int family, std::vector<Address>& addresses) {
    addresses.clear();
    if (!name.empty() && name.find('\0') == std::string::npos && !endsWithInvalidDomain(name)) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (addrinfo* a = list; a; a = a->ai_next) {
                if (a->ai_family != family || !a->ai_addr) continue;
                Address address;
                if constexpr (std::is_same_v<Address, std::uint32_t>) {
                    sockaddr_in in;
                    std::memcpy(&in, a->ai_addr, sizeof in);
                    address = in.sin_addr.s_addr;
                } else {
                    sockaddr_in6 in6;
                    std::memcpy(&in6, a->ai_addr, sizeof in6);
                    std::memcpy(address.data(), in6.sin6_addr.s6_addr, address.size());
                }
                if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                    addresses.push_back(address);
                }
            }
            ::freeaddrinfo(list);
        }
    }
    if (addresses.empty()) {
        errno = kUnknownHost;
        return false;
    }
    return true;
}

}  // namespace

bool lookupHost(const std::string& name, std::vector<std::uint32_t>& addresses) {
    return lookupFamily(name, AF_INET, addresses);
}

bool lookupHostIpv6(const std::string& name, std::vector<Ipv6Bytes>& addresses) {
    return lookupFamily(name, AF_INET6, addresses);
}

std::string hostName() {
    char buffer[256];
    if (::gethostname(buffer, sizeof buffer) != 0) return {};
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

namespace {

template <typename Address>
bool interfaceFamily(int family, std::vector<Address>& addresses) {
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        Address address;
        if constexpr (std::is_same_v<Address, std::uint32_t>) {
            sockaddr_in in;
            std::memcpy(&in, i->ifa_addr, sizeof in);
            address = in.sin_addr.s_addr;
        } else {
            sockaddr_in6 in6;
            std::memcpy(&in6, i->ifa_addr, sizeof in6);
            std::memcpy(address.data(), in6.sin6_addr.s6_addr, address.size());
        }
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return true;
}

}  // namespace

bool interfaceAddresses(std::vector<std::uint32_t>& addresses) {
    return interfaceFamily(AF_INET, addresses);
}

bool interfaceAddressesIpv6(std::vector<Ipv6Bytes>& addresses) {
    return interfaceFamily(AF_INET6, addresses);
}

int closedSocketError() { return EBADF; }

int connectionRefusedError() { return ECONNREFUSED; }

std::string formatIpv4(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char buffer[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &in, buffer, sizeof buffer)) return "0.0.0.0";
    return buffer;
}

bool parseIpv4(const std::string& text, std::uint32_t& address) {
    in_addr in{};
    if (text.find('\0') != std::string::npos) return false;
    if (::inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
    address = in.s_addr;
    return true;
}

std::string formatIpv6(const Ipv6Bytes& address) {
    in6_addr in6{};
    std::memcpy(in6.s6_addr, address.data(), address.size());
    char buffer[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &in6, buffer, sizeof buffer)) return "::";
    return buffer;
}

bool parseIpv6(const std::string& text, Ipv6Bytes& address) {
    in6_addr in6{};
    if (text.find('\0') != std::string::npos) return false;
    if (::inet_pton(AF_INET6, text.c_str(), &in6) != 1) return false;
    std::memcpy(address.data(), in6.s6_addr, address.size());
    return true;
}

std::string socketErrorText(int code) {
    switch (code) {
        case kSocketTimedOut:
            return "Connection timed out";
        case kUnknownHost:
            return "Unknown host";
        default:
            return systemErrorText(code);
    }
}

}  // namespace zelk::platform
