#pragma once
// The network calls under Socket, IpAddress and Endpoint: IPv4 stream and datagram
// sockets, waiting with a time-out, name lookup and the machine's own addresses. Addresses
// are IPv4 in network byte order, ports in host order. Failures return -1 or false and
// leave lastError() set to the code that Socket stores; codes are the system's own except
// the two below, which keep their fixed numbers on every platform.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace zelk::platform {

// A wait that ran out of time; a connect or send that the system timed out is reported
// with the same code.
constexpr int kSocketTimedOut = 10060;
// A host name that could not be turned into an IPv4 address.
constexpr int kUnknownHost = 65520;

struct SocketAddress {
    std::uint32_t address = 0;  // network byte order; 0 is the wildcard
    int port = 0;               // host byte order, 0 .. 65535
};

// Makes a write to a connection the peer has closed fail instead of ending the process.
// Idempotent; createSocket calls it, start-up may call it earlier.
void initializeNetwork();

// A new IPv4 socket (stream, or datagram when asked), not inherited by child processes.
Handle createSocket(bool datagram);
void closeSocket(Handle handle);
// Ends both directions at once. It wakes every thread blocked on the socket (in accept,
// recv, send, connect or a wait) while leaving the descriptor itself open.
void shutdownSocket(Handle handle);
// Ends only the sending direction: the peer reads the end of the data after what was
// sent, and the socket can still receive.
void shutdownSocketSending(Handle handle);

bool connectSocket(Handle handle, const SocketAddress& address);
bool setReuseAddress(Handle handle);
// Sends small writes at once instead of holding them until the last one is acknowledged,
// which a peer that delays its acknowledgements would otherwise stretch to tens of ms.
bool setNoDelay(Handle handle);
bool bindSocket(Handle handle, const SocketAddress& address);
bool listenSocket(Handle handle, int backlog);
// The accepted connection, not inherited by child processes; kInvalidHandle on failure.
Handle acceptSocket(Handle handle);

// One recv or send; -1 on failure. send never raises SIGPIPE.
long receiveSocket(Handle handle, char* buffer, int count);
long sendSocket(Handle handle, const char* data, int count);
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

// False when the call fails or the address is not IPv4.
bool peerAddress(Handle handle, SocketAddress& address);
bool localAddress(Handle handle, SocketAddress& address);

// Every IPv4 address of the name, in the resolver's order, without duplicates. False with
// lastError kUnknownHost when there is none. Names under the reserved domain "invalid"
// fail without asking the resolver, as such names never resolve. Not locked: the caller
// holds the resolver lock.
bool lookupHost(const std::string& name, std::vector<std::uint32_t>& addresses);
// This machine's name; empty when it cannot be read.
std::string hostName();
// IPv4 addresses of the interfaces that are up, leaving out the loopback ones, in the
// system's order. False when the interfaces cannot be listed.
bool interfaceAddresses(std::vector<std::uint32_t>& addresses);

// The code that a call reports when it finds its socket closed, or closed under it.
int closedSocketError();
// The code of a connection attempt that the peer refused (nothing listens there).
int connectionRefusedError();

// Dotted quad of an address.
std::string formatIpv4(std::uint32_t address);
// Accepts exactly a dotted quad of four decimal numbers 0 .. 255.
bool parseIpv4(const std::string& text, std::uint32_t& address);

// Text for a socket error code: the fixed codes above get their own, others the system's.
std::string socketErrorText(int code);

}  // namespace zelk::platform
