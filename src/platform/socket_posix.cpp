#include <arpa/inet.h>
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
#include <mutex>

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

sockaddr_in toSockaddr(const SocketAddress& address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address.address;
    in.sin_port = htons(static_cast<std::uint16_t>(address.port));
    return in;
}

bool validPort(const SocketAddress& address) {
    if (address.port >= 0 && address.port <= 65535) return true;
    errno = EINVAL;
    return false;
}

bool fromSockaddr(const sockaddr_storage& storage, SocketAddress& address) {
    if (storage.ss_family != AF_INET) return false;
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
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

Handle createSocket(bool datagram) {
    initializeNetwork();
    int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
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

bool connectSocket(Handle handle, const SocketAddress& address) {
    if (!validPort(address)) return false;
    sockaddr_in in = toSockaddr(address);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0) return true;
    if (errno != EINTR) return fail(false);
    // An interrupted connect goes on in the background; wait for its outcome.
    for (;;) {
        pollfd p{handle, POLLOUT, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(false);
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return fail(false);
        if (code == 0) return true;
        errno = code;
        return fail(false);
    }
}

bool setReuseAddress(Handle handle) {
    int on = 1;
    return ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || fail(false);
}

bool setNoDelay(Handle handle) {
    int on = 1;
    return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 || fail(false);
}

bool bindSocket(Handle handle, const SocketAddress& address) {
    if (!validPort(address)) return false;
    sockaddr_in in = toSockaddr(address);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0 || fail(false);
}

bool listenSocket(Handle handle, int backlog) {
    return ::listen(handle, backlog) == 0 || fail(false);
}

Handle acceptSocket(Handle handle) {
    for (;;) {
        // The wait happens in poll rather than in accept4: the thread sanitizer holds a
        // signal back while a thread sits in accept4 (it runs the handler only after the
        // call returns), so a console stop would wait for the next connection. A shutdown
        // from another thread ends the poll as it ends an accept.
        pollfd p{handle, POLLIN, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(kInvalidHandle);
        int fd = ::accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return fail(kInvalidHandle);
    }
}

long receiveSocket(Handle handle, char* buffer, int count) {
    ssize_t n;
    do {
        n = ::recv(handle, buffer, static_cast<size_t>(std::max(count, 0)), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? fail(-1L) : static_cast<long>(n);
}

long sendSocket(Handle handle, const char* data, int count) {
    ssize_t n;
    do {
        n = ::send(handle, data, static_cast<size_t>(std::max(count, 0)), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? fail(-1L) : static_cast<long>(n);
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

bool lookupHost(const std::string& name, std::vector<std::uint32_t>& addresses) {
    addresses.clear();
    if (!name.empty() && name.find('\0') == std::string::npos && !endsWithInvalidDomain(name)) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (addrinfo* a = list; a; a = a->ai_next) {
                if (a->ai_family != AF_INET || !a->ai_addr) continue;
                sockaddr_in in;
                std::memcpy(&in, a->ai_addr, sizeof in);
                std::uint32_t address = in.sin_addr.s_addr;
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

std::string hostName() {
    char buffer[256];
    if (::gethostname(buffer, sizeof buffer) != 0) return {};
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

bool interfaceAddresses(std::vector<std::uint32_t>& addresses) {
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        sockaddr_in in;
        std::memcpy(&in, i->ifa_addr, sizeof in);
        std::uint32_t address = in.sin_addr.s_addr;
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return true;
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
