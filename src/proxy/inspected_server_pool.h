#pragma once
// The proxy's own TLS connections to the servers of inspected tunnels, and the pool that
// keeps those a server left open for the next tunnel to the same place, whichever client
// opens it: the handshake and the certificate check are the expensive part of a request.
//
// Each published set of inspection settings has a pool of its own, so that a kept
// connection only ever serves requests checked the way it was checked. Kept by the
// server's host (in lower case) and port; an entry never serves another. Idle
// connections are closed when they have idled kIdleLimit, when their server has closed
// or spoken meanwhile, and the oldest when more than kMaxIdle wait; the pool looks at them
// whenever a connection is taken or put, and closes what it holds when it goes.
// Shared by every handler thread; lock_ guards the map, and a kept connection belongs to
// the pool alone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "net/socket.h"
#include "runtime/counting_stream.h"
#include "runtime/stream.h"
#include "tls/tls_stream.h"

namespace zelk {

// One TLS connection to a server: the socket, the count of its bytes, and TLS over that
// count (destroyed in the reverse order, TLS first).
struct InspectedServer {
    std::unique_ptr<ConnectedSocket> socket;
    std::unique_ptr<CountingStream> transport;
    std::unique_ptr<tls::TlsStream> tls;
};

// Whether the connection can carry another request: its TLS has not failed and nothing
// has come from its server since the last answer (bytes or an end at this point are an
// answer nobody asked for, or the server's goodbye).
bool fitForAnotherRequest(InspectedServer& server);

class InspectedServerPool {
public:
    static constexpr std::size_t kMaxIdle = 100;
    static constexpr std::chrono::seconds kIdleLimit{30};

    // The connection to origin kept longest that still looks unused; null when there is
    // none.
    std::unique_ptr<InspectedServer> take(const Endpoint& origin);
    // Keeps a connection to origin whose last exchange ended cleanly.
    void put(const Endpoint& origin, std::unique_ptr<InspectedServer> server);
    std::size_t idleCount();

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::unique_ptr<InspectedServer> server;
        Clock::time_point since;
        std::uint64_t order;
    };
    using Closing = std::vector<std::unique_ptr<InspectedServer>>;
    static std::string keyOf(const Endpoint& origin);
    // Under lock_: moves the connections idle kIdleLimit or longer into closing, which
    // the caller destroys after letting go of the lock.
    void expire(Clock::time_point now, Closing& closing);

    std::mutex lock_;  // guards idle_ and puts_
    std::multimap<std::string, Idle> idle_;
    std::uint64_t puts_ = 0;
};

}  // namespace zelk
