#pragma once
// The network calls under Socket, IpAddress and Endpoint: IPv4 and IPv6 stream and
// datagram sockets, waiting with a time-out, name lookup and the machine's own addresses.
// Addresses are in network byte order, ports in host order. Failures return -1 or false
// and leave lastError() set to the code that Socket stores; codes are the system's own
// except the two below, which keep their fixed numbers on every platform.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace zelk::platform {

// A wait that ran out of time; a connect or send that the system timed out is reported
// with the same code.
constexpr int kSocketTimedOut = 10060;
// A host name that could not be turned into an address.
constexpr int kUnknownHost = 65520;

// An IPv6 address, in network byte order.
using Ipv6Bytes = std::array<std::uint8_t, 16>;

struct SocketAddress {
    std::uint32_t address = 0;  // IPv4, network byte order; 0 is the wildcard
    int port = 0;               // host byte order, 0 .. 65535
    // Set for an IPv6 address, which address6 then holds (all zero is the wildcard) and
    // address does not. An IPv4 peer of a socket that serves both families is reported
    // as IPv4, not in its IPv4-mapped IPv6 form.
    bool ipv6 = false;
    Ipv6Bytes address6{};
};

// Makes a write to a connection the peer has closed fail instead of ending the process.
// Idempotent; createSocket calls it, start-up may call it earlier.
void initializeNetwork();

// A new IPv4 (or IPv6) socket, stream or datagram, not inherited by child processes.
Handle createSocket(bool datagram, bool ipv6 = false);
void closeSocket(Handle handle);
// Ends both directions at once. It wakes every thread blocked on the socket (in accept,
// recv, send, connect or a wait) while leaving the descriptor itself open.
void shutdownSocket(Handle handle);
// Ends only the sending direction: the peer reads the end of the data after what was
// sent, and the socket can still receive.
void shutdownSocketSending(Handle handle);

bool connectSocket(Handle handle, const SocketAddress& address);
// The same, giving up after timeoutMs (negative: when the system does, which can take
// minutes for a peer that never answers) with lastError kSocketTimedOut. The socket's
// mode is the same afterwards; after a failure it must not be connected again.
bool connectSocket(Handle handle, const SocketAddress& address, int timeoutMs);
bool setReuseAddress(Handle handle);
// Sends small writes at once instead of holding them until the last one is acknowledged,
// which a peer that delays its acknowledgements would otherwise stretch to tens of ms.
bool setNoDelay(Handle handle);
// Lets an IPv6 socket bound to the wildcard take IPv4 connections too. False where the
// system keeps the families apart.
bool setDualStack(Handle handle);
bool bindSocket(Handle handle, const SocketAddress& address);
// The largest queue of pending connections the system allows, whatever it is set to.
constexpr int kMaxListenBacklog = -1;
// backlog is a count of pending connections, or kMaxListenBacklog.
bool listenSocket(Handle handle, int backlog);
// The accepted connection, not inherited by child processes, with Nagle's algorithm off
// (as setNoDelay); kInvalidHandle on failure.
Handle acceptSocket(Handle handle);

// One recv or send; -1 on failure. send never raises SIGPIPE. A call that the socket's
// time-out (below) ended fails with kSocketTimedOut; a send may then have sent a part.
long receiveSocket(Handle handle, char* buffer, int count);
long sendSocket(Handle handle, const char* data, int count);
// How long a blocking receiveSocket (sendSocket) may wait before it gives up; 0 = without
// limit, the start value. The system keeps the time-out with the socket and counts it in
// the same call that waits, so a time-out costs no wait of its own.
bool setReceiveTimeout(Handle handle, int timeoutMs);
bool setSendTimeout(Handle handle, int timeoutMs);
// The same without waiting: kNotReady, with nothing done, when the call would block.
constexpr long kNotReady = -2;
long receiveSocketNow(Handle handle, char* buffer, int count);
long sendSocketNow(Handle handle, const char* data, int count);

enum class SocketWait { kReadable, kWritable };
// Waits up to timeoutMs (0 = just look) until the socket is ready for the direction, where
// an end of connection or a pending error also counts as ready because the next call
// would return at once. 1 = ready, 0 = time ran out (lastError kSocketTimedOut),
// -1 = failure.
int waitSocket(Handle handle, SocketWait direction, int timeoutMs);

// Which sockets waitEither found ready; both bits may be set.
constexpr int kFirstReady = 1;
constexpr int kSecondReady = 2;
// Waits up to timeoutMs (0 = just look) until at least one of two sockets is readable as
// waitSocket counts it, so that one thread can serve both ends of a relay without turning
// to either too late. A mask of kFirstReady and kSecondReady; 0 = time ran out (lastError
// kSocketTimedOut); -1 = failure.
int waitEither(Handle first, Handle second, int timeoutMs);

// False when the call fails or the address is neither IPv4 nor IPv6.
bool peerAddress(Handle handle, SocketAddress& address);
bool localAddress(Handle handle, SocketAddress& address);

// Every IPv4 address of the name, in the resolver's order, without duplicates. False with
// lastError kUnknownHost when there is none. Names under the reserved domain "invalid"
// fail without asking the resolver, as such names never resolve. Not locked: the caller
// holds the resolver lock.
bool lookupHost(const std::string& name, std::vector<std::uint32_t>& addresses);
// The same for the IPv6 addresses of the name.
bool lookupHostIpv6(const std::string& name, std::vector<Ipv6Bytes>& addresses);
// This machine's name; empty when it cannot be read.
std::string hostName();
// IPv4 addresses of the interfaces that are up, leaving out the loopback ones, in the
// system's order. False when the interfaces cannot be listed.
bool interfaceAddresses(std::vector<std::uint32_t>& addresses);
// The same for IPv6.
bool interfaceAddressesIpv6(std::vector<Ipv6Bytes>& addresses);

// The code that a call reports when it finds its socket closed, or closed under it.
int closedSocketError();
// The code of a connection attempt that the peer refused (nothing listens there).
int connectionRefusedError();

// Dotted quad of an address.
std::string formatIpv4(std::uint32_t address);
// Accepts exactly a dotted quad of four decimal numbers 0 .. 255.
bool parseIpv4(const std::string& text, std::uint32_t& address);
// The shortest text of an IPv6 address ("::1", "2001:db8::7"; an IPv4-mapped one as
// "::ffff:192.0.2.1").
std::string formatIpv6(const Ipv6Bytes& address);
// Accepts exactly an IPv6 address in its text forms, without brackets or a zone.
bool parseIpv6(const std::string& text, Ipv6Bytes& address);

// Text for a socket error code: the fixed codes above get their own, others the system's.
std::string socketErrorText(int code);

}  // namespace zelk::platform
