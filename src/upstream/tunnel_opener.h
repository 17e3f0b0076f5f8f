#pragma once
// The server side of a CONNECT tunnel: a socket that reaches the tunnel's target, directly
// or through an upstream proxy. While the forwarding switch is on, the ProxyChooser lists
// the upstream proxies for the target exactly as it does for requests; each is tried in
// turn (one that cannot be reached is demoted, the first reached is promoted) and asked
// for the tunnel with a CONNECT of its own, and once one answers with 2xx the socket
// carries the target's bytes. Without proxies, or when none can be reached and the choice
// allows it, the socket connects to the target directly.
//
// A proxy that is reached but answers the CONNECT with anything else (407 for missing or
// wrong credentials, 503 when it cannot reach the target) has decided for this tunnel:
// neither another proxy nor a direct connection is tried, as for a request whose proxy
// answers with an error.
//
// Called on the request handler's thread; the socket is borrowed (the handler publishes it
// so that a stop can close it, which also ends a wait for the proxy's answer).

#include <atomic>
#include <string>

#include "net/endpoint.h"
#include "net/socket.h"
#include "upstream/proxy_chooser.h"
#include "upstream/upstream_settings.h"

namespace zelk {

struct TunnelOpening {
    enum class Outcome {
        kOpen,         // the socket carries the target's bytes
        kUnreachable,  // neither a proxy nor the target could be connected to
        kRefused,      // the upstream proxy reached did not open the tunnel
        kStopped,      // the stop flag was raised first
    };

    Outcome outcome = Outcome::kUnreachable;
    // The upstream proxy the socket goes to; an empty host when it goes to the target.
    Endpoint proxy;
    // What the proxy sent right behind its answer: the target's first bytes, which belong
    // to the client.
    std::string early;
};

// An upstream proxy's answer head may be at most this long; a longer one is refused.
constexpr std::size_t kMaxProxyAnswerBytes = 16384;

// Connects socket for a tunnel to target as described above. The answer of a proxy is
// awaited for the server time-out (no limit when it is 0); afterwards the socket has no
// time-outs, as the relay bounds the tunnel with its idle limit.
TunnelOpening openTunnel(ConnectedSocket& socket, const Endpoint& target, ProxyChooser& chooser,
                         const UpstreamSettings& settings, const std::atomic<bool>& stop);

// The answer of an upstream proxy to a CONNECT, as read from its first bytes.
struct ProxyAnswer {
    enum class State {
        kIncomplete,  // the head has not ended yet
        kOpen,        // a 2xx status: the tunnel is open
        kRefused,     // another status, or a head that is not HTTP or too long
    };

    State state = State::kIncomplete;
    // The status line, made printable for the log (or a note of what was wrong).
    std::string statusLine;
    // The bytes after the head.
    std::string rest;
};

// Reads the answer from what the proxy has sent so far; kIncomplete until its head ends
// (an empty line) or passes kMaxProxyAnswerBytes.
ProxyAnswer readProxyAnswer(const std::string& received);

}  // namespace zelk
