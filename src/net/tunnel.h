#pragma once
// The byte relay of a CONNECT tunnel. The request handler connects to the target, answers
// the CONNECT and then calls relayTunnel on its own thread; the relay owns nothing, it
// borrows both sockets for its run. It never looks into the bytes.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/socket.h"

namespace zelk {

// Why a relay ended.
enum class TunnelEnd {
    kClosed,   // a side ended its data, or a read or write failed
    kIdle,     // nothing moved in either direction for the idle limit
    kStopped,  // the stop flag was raised
};

struct TunnelResult {
    std::uint64_t download = 0;      // bytes written to the client
    std::uint64_t upload = 0;        // bytes written to the server
    std::uint64_t milliseconds = 0;  // the relay's total time
    TunnelEnd end = TunnelEnd::kClosed;
};

// Relays bytes between client and server until a side closes or fails, nothing has moved
// for idleLimitMs, or stop is raised. buffered holds what the client sent right behind the
// CONNECT head and the handler's reader has already taken off the socket; it goes to the
// server first and counts as upload. One thread waits on both sockets at once; when both
// are readable the client's block goes first, then the server's, so that neither
// direction can starve the other. A block is what one side has at hand: read into a
// buffer of kTunnelBlockSize bytes and written out whole, or, once a direction carries
// large blocks, moved inside the system without a copy through the proxy where it can
// (ConnectedSocket::relayTo, up to platform::kRelayPipeBytes). After a block the relay looks at
// both sides a few times before it waits, so that a quick answer does not wait for a sleeping
// thread to wake. A raised stop flag is seen within kTunnelStopCheckMs even when no close wakes the
// wait. Each block costs a wait, a read and a write, so its size sets the rate of a busy tunnel:
// blocks of 2048 bytes held a tunnel to about a seventh of a direct loopback transfer.
constexpr int kTunnelBlockSize = 65536;
constexpr int kTunnelStopCheckMs = 250;
TunnelResult relayTunnel(ConnectedSocket& client, ConnectedSocket& server,
                         std::string_view buffered, std::uint64_t idleLimitMs,
                         const std::atomic<bool>& stop);

// The idle limit of a tunnel for the tunnel_timeout setting in seconds.
constexpr std::uint64_t tunnelIdleLimitMs(int tunnelTimeoutSeconds) {
    return static_cast<std::uint64_t>(tunnelTimeoutSeconds < 0 ? 0 : tunnelTimeoutSeconds) * 1000 +
           50;
}

// The Debug line logged when a tunnel to target (its "host:port" text) has closed.
std::string tunnelClosedMessage(const std::string& target, const std::string& userName,
                                const TunnelResult& result);

}  // namespace zelk
