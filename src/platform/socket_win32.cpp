#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock, whose types they use.
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <type_traits>

#include "platform/process_info.h"
#include "platform/socket.h"

namespace zelk::platform {

namespace {

SOCKET toSocket(Handle handle) { return static_cast<SOCKET>(handle); }

Handle fromSocket(SOCKET socket) {
    return socket == INVALID_SOCKET ? kInvalidHandle : static_cast<Handle>(socket);
}

// The system's form of an address, and its length.
int toSockaddr(const SocketAddress& address, sockaddr_storage& storage) {
    storage = {};
    if (address.ipv6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address.address6.data(), address.address6.size());
        in6.sin6_port = htons(static_cast<u_short>(address.port));
        std::memcpy(&storage, &in6, sizeof in6);
        return static_cast<int>(sizeof in6);
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address.address;
    in.sin_port = htons(static_cast<u_short>(address.port));
    std::memcpy(&storage, &in, sizeof in);
    return static_cast<int>(sizeof in);
}

bool validPort(const SocketAddress& address) {
    if (address.port >= 0 && address.port <= 65535) return true;
    ::WSASetLastError(WSAEINVAL);
    return false;
}

bool isIpv4Mapped(const in6_addr& address) {
    static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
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

// Sockets shut down by shutdownSocket and not yet closed. Winsock wakes neither a select
// nor a listener's accept when another thread shuts the socket down, so every wait here
// looks at this set between slices of at most kWaitSliceMs.
constexpr int kWaitSliceMs = 200;
std::mutex gShutMutex;  // guards gShut
std::set<Handle> gShut;

bool isShut(Handle handle) {
    std::lock_guard guard(gShutMutex);
    return gShut.count(handle) != 0;
}

// select() on one or two sockets; the sets hold any socket value, unlike poll's bugs
// with failed connections on older systems. Returns select's result.
int selectOn(SOCKET first, SOCKET second, bool write, int timeoutMs, bool& firstReady,
             bool& secondReady) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(first, &ready);
    FD_SET(first, &failed);
    if (second != INVALID_SOCKET) {
        FD_SET(second, &ready);
        FD_SET(second, &failed);
    }
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
    if (r > 0) {
        firstReady = FD_ISSET(first, &ready) || FD_ISSET(first, &failed);
        secondReady =
            second != INVALID_SOCKET && (FD_ISSET(second, &ready) || FD_ISSET(second, &failed));
    }
    return r;
}

// selectOn for up to timeoutMs in slices, where a socket shut down meanwhile counts as
// ready: its next call returns at once.
int waitSliced(Handle first, Handle second, bool write, int timeoutMs, bool& firstReady,
               bool& secondReady) {
    const std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(timeoutMs);
    for (;;) {
        firstReady = isShut(first);
        secondReady = second != kInvalidHandle && isShut(second);
        if (firstReady || secondReady) return 1;
        std::uint64_t now = tickCount();
        int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        int r =
            selectOn(toSocket(first), second == kInvalidHandle ? INVALID_SOCKET : toSocket(second),
                     write, std::min(left, kWaitSliceMs), firstReady, secondReady);
        if (r != 0 || left <= kWaitSliceMs) return r;
    }
}

// Whether the socket could take a call in direction now without blocking.
bool readyNow(Handle handle, bool write) {
    bool ready = false;
    bool unused = false;
    return selectOn(toSocket(handle), INVALID_SOCKET, write, 0, ready, unused) > 0 && ready;
}

}  // namespace

void initializeNetwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        // A failure shows at the first socket call, with WSANOTINITIALISED.
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

Handle createSocket(bool datagram, bool ipv6) {
    initializeNetwork();
    const int family = ipv6 ? AF_INET6 : AF_INET;
    SOCKET s = ::WSASocketW(family, datagram ? SOCK_DGRAM : SOCK_STREAM,
                            datagram ? IPPROTO_UDP : IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Systems before Windows 7 SP1 know no WSA_FLAG_NO_HANDLE_INHERIT.
        s = ::WSASocketW(family, datagram ? SOCK_DGRAM : SOCK_STREAM,
                         datagram ? IPPROTO_UDP : IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) {
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        }
    }
    return fromSocket(s);
}

void closeSocket(Handle handle) {
    if (handle == kInvalidHandle) return;
    {
        std::lock_guard guard(gShutMutex);
        gShut.erase(handle);
    }
    ::closesocket(toSocket(handle));
}

void shutdownSocket(Handle handle) {
    if (handle == kInvalidHandle) return;
    {
        std::lock_guard guard(gShutMutex);
        gShut.insert(handle);
    }
    ::shutdown(toSocket(handle), SD_BOTH);
    // Cancels what other threads have under way on the socket (a blocked recv, send or
    // connect); the waits see the set above.
    ::CancelIoEx(reinterpret_cast<HANDLE>(toSocket(handle)), nullptr);
}

void shutdownSocketSending(Handle handle) {
    if (handle != kInvalidHandle) ::shutdown(toSocket(handle), SD_SEND);
}

bool connectSocket(Handle handle, const SocketAddress& address) {
    return connectSocket(handle, address, -1);
}

bool connectSocket(Handle handle, const SocketAddress& address, int timeoutMs) {
    if (!validPort(address)) return false;
    sockaddr_storage storage;
    int length = toSockaddr(address, storage);
    const auto* target = reinterpret_cast<const sockaddr*>(&storage);
    if (timeoutMs < 0) return ::connect(toSocket(handle), target, length) == 0;
    // A blocking connect waits as long as the system lets it; the bound needs a connect
    // that returns at once and a wait of our own. Sockets here are always blocking, so
    // that is the mode restored afterwards.
    u_long on = 1;
    if (::ioctlsocket(toSocket(handle), FIONBIO, &on) != 0) return false;
    bool connected = ::connect(toSocket(handle), target, length) == 0;
    if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        bool ready = false;
        bool unused = false;
        // A failed connect shows in the exception set, which selectOn counts as ready.
        int r = waitSliced(handle, kInvalidHandle, true, timeoutMs, ready, unused);
        if (r == 0) {
            ::WSASetLastError(kSocketTimedOut);
        } else if (r > 0 && isShut(handle)) {
            ::WSASetLastError(WSAEINTR);
        } else if (r > 0) {
            int code = 0;
            int size = sizeof code;
            if (::getsockopt(toSocket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code),
                             &size) == 0) {
                connected = code == 0;
                if (code != 0) ::WSASetLastError(code == WSAETIMEDOUT ? kSocketTimedOut : code);
            }
        }
    }
    int code = ::WSAGetLastError();
    u_long off = 0;
    ::ioctlsocket(toSocket(handle), FIONBIO, &off);
    ::WSASetLastError(code);
    return connected;
}

bool setReuseAddress(Handle handle) {
    BOOL on = TRUE;
    return ::setsockopt(toSocket(handle), SOL_SOCKET, SO_REUSEADDR,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool setNoDelay(Handle handle) {
    BOOL on = TRUE;
    return ::setsockopt(toSocket(handle), IPPROTO_TCP, TCP_NODELAY,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool setDualStack(Handle handle) {
    DWORD off = 0;
    return ::setsockopt(toSocket(handle), IPPROTO_IPV6, IPV6_V6ONLY,
                        reinterpret_cast<const char*>(&off), sizeof off) == 0;
}

bool bindSocket(Handle handle, const SocketAddress& address) {
    if (!validPort(address)) return false;
    sockaddr_storage storage;
    int length = toSockaddr(address, storage);
    return ::bind(toSocket(handle), reinterpret_cast<const sockaddr*>(&storage), length) == 0;
}

bool listenSocket(Handle handle, int backlog) {
    // SOMAXCONN asks Winsock for its own largest queue.
    if (backlog == kMaxListenBacklog) backlog = SOMAXCONN;
    return ::listen(toSocket(handle), backlog) == 0;
}

Handle acceptSocket(Handle handle) {
    // A blocked accept would not notice a shutdown from another thread: it waits first.
    bool ready = false;
    bool unused = false;
    int r = 0;
    while (r == 0) r = waitSliced(handle, kInvalidHandle, false, kWaitSliceMs, ready, unused);
    if (r < 0) return kInvalidHandle;
    if (isShut(handle)) {
        ::WSASetLastError(WSAEINTR);
        return kInvalidHandle;
    }
    SOCKET s = ::accept(toSocket(handle), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // An accepted socket takes over the listener's attributes except this one.
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        // Whether Winsock carries Nagle's switch over from the listener is not
        // documented: it is set on every accepted socket.
        (void)setNoDelay(fromSocket(s));
    }
    return fromSocket(s);
}

long receiveSocket(Handle handle, char* buffer, int count) {
    int n = ::recv(toSocket(handle), buffer, std::max(count, 0), 0);
    return n == SOCKET_ERROR ? -1L : static_cast<long>(n);
}

long sendSocket(Handle handle, const char* data, int count) {
    int n = ::send(toSocket(handle), data, std::max(count, 0), 0);
    return n == SOCKET_ERROR ? -1L : static_cast<long>(n);
}

// Winsock leaves a connection whose blocking call ran into SO_RCVTIMEO or SO_SNDTIMEO in
// an undefined state, so the time-outs are refused here and callers wait on their own
// before the call.
bool setReceiveTimeout(Handle, int timeoutMs) { return timeoutMs == 0; }
bool setSendTimeout(Handle, int timeoutMs) { return timeoutMs == 0; }

// Winsock has no per-call "don't wait" flag; a socket that select finds ready takes one
// call without blocking, as only one thread reads and one writes a socket at a time.
long receiveSocketNow(Handle handle, char* buffer, int count) {
    if (!readyNow(handle, false)) {
        if (::WSAGetLastError() == WSAENOTSOCK) return -1;
        return kNotReady;
    }
    return receiveSocket(handle, buffer, count);
}

long sendSocketNow(Handle handle, const char* data, int count) {
    if (!readyNow(handle, true)) {
        if (::WSAGetLastError() == WSAENOTSOCK) return -1;
        return kNotReady;
    }
    return sendSocket(handle, data, count);
}

int waitSocket(Handle handle, SocketWait direction, int timeoutMs) {
    bool ready = false;
    bool unused = false;
    int r = waitSliced(handle, kInvalidHandle, direction == SocketWait::kWritable,
                       std::max(timeoutMs, 0), ready, unused);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) {
        ::WSASetLastError(kSocketTimedOut);
        return 0;
    }
    return 1;  // ready, ended or failed: the next call tells which
}

int waitEither(Handle first, Handle second, int timeoutMs) {
    bool firstReady = false;
    bool secondReady = false;
    int r = waitSliced(first, second, false, std::max(timeoutMs, 0), firstReady, secondReady);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) {
        ::WSASetLastError(kSocketTimedOut);
        return 0;
    }
    return (firstReady ? kFirstReady : 0) | (secondReady ? kSecondReady : 0);
}

bool peerAddress(Handle handle, SocketAddress& address) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (::getpeername(toSocket(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    return fromSockaddr(storage, address);
}

bool localAddress(Handle handle, SocketAddress& address) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (::getsockname(toSocket(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    return fromSockaddr(storage, address);
}

namespace {

template <typename Address>
bool lookupFamily(const std::string& name, int family, std::vector<Address>& addresses) {
    initializeNetwork();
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
        ::WSASetLastError(kUnknownHost);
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
    initializeNetwork();
    char buffer[256];
    if (::gethostname(buffer, sizeof buffer) != 0) return {};
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

namespace {

template <typename Address>
bool interfaceFamily(int family, std::vector<Address>& addresses) {
    addresses.clear();
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            ::GetAdaptersAddresses(static_cast<ULONG>(family), flags, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA) return true;
    if (result != NO_ERROR) {
        ::SetLastError(result);
        return false;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const SOCKET_ADDRESS& socketAddress = unicast->Address;
            if (!socketAddress.lpSockaddr || socketAddress.lpSockaddr->sa_family != family) {
                continue;
            }
            Address address;
            if constexpr (std::is_same_v<Address, std::uint32_t>) {
                sockaddr_in in;
                std::memcpy(&in, socketAddress.lpSockaddr, sizeof in);
                address = in.sin_addr.s_addr;
                // 127.0.0.0/8 is loopback whatever adapter carries it.
                if ((ntohl(address) >> 24) == 127) continue;
            } else {
                sockaddr_in6 in6;
                std::memcpy(&in6, socketAddress.lpSockaddr, sizeof in6);
                if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) continue;
                std::memcpy(address.data(), in6.sin6_addr.s6_addr, address.size());
            }
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                addresses.push_back(address);
            }
        }
    }
    return true;
}

}  // namespace

bool interfaceAddresses(std::vector<std::uint32_t>& addresses) {
    return interfaceFamily(AF_INET, addresses);
}

bool interfaceAddressesIpv6(std::vector<Ipv6Bytes>& addresses) {
    return interfaceFamily(AF_INET6, addresses);
}

int closedSocketError() { return WSAENOTSOCK; }

std::string formatIpv4(std::uint32_t address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// Four decimal numbers 0 .. 255 between dots, without leading zeros (which other parsers
// would read as octal), and nothing else.
bool parseIpv4(const std::string& text, std::uint32_t& address) {
    unsigned char bytes[4];
    std::size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.') return false;
            ++position;
        }
        std::size_t start = position;
        unsigned value = 0;
        while (position < text.size() && position - start < 4 && text[position] >= '0' &&
               text[position] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
        }
        std::size_t digits = position - start;
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (digits > 1 && text[start] == '0') return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (position != text.size()) return false;
    std::memcpy(&address, bytes, sizeof address);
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
    // A zone ("%eth0") is no part of an address here, whatever the system would take.
    if (text.find_first_of(std::string_view("%\0", 2)) != std::string::npos) return false;
    initializeNetwork();
    in6_addr in6{};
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
    }
    std::string text = systemErrorText(code);
    if (!text.starts_with("Unknown error")) return text;
    // Systems without the Winsock message texts (wine) get Windows' own wording.
    switch (code) {
        case WSAEINTR:
            return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
        case WSAEINVAL:
            return "An invalid argument was supplied.";
        case WSAENOTSOCK:
            return "An operation was attempted on something that is not a socket.";
        case WSAEADDRINUSE:
            return "Only one usage of each socket address (protocol/network address/port) is "
                   "normally permitted.";
        case WSAEADDRNOTAVAIL:
            return "The requested address is not valid in its context.";
        case WSAENETUNREACH:
            return "A socket operation was attempted to an unreachable network.";
        case WSAECONNABORTED:
            return "An established connection was aborted by the software in your host machine.";
        case WSAECONNRESET:
            return "An existing connection was forcibly closed by the remote host.";
        case WSAENOTCONN:
            return "A request to send or receive data was disallowed because the socket is not "
                   "connected and (when sending on a datagram socket using a sendto call) no "
                   "address was supplied.";
        case WSAECONNREFUSED:
            return "No connection could be made because the target machine actively refused it.";
        case WSAEHOSTUNREACH:
            return "A socket operation was attempted to an unreachable host.";
        default:
            return text;
    }
}

int connectionRefusedError() { return WSAECONNREFUSED; }

}  // namespace zelk::platform
