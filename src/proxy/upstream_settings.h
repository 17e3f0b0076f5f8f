#pragma once
// The published settings that the upstream connection code reads on every connect: the
// server time-out and the forwarding switch. The configuration and the toggle page write
// them; handler threads read them, so each is a plain atomic value.
//
// TODO: the server configuration will publish these values itself; until it does, the
// server (and tests) set them here, and this is the one place to rewire when it lands.

#include <atomic>

namespace zelk {

struct UpstreamSettings {
    static constexpr int kDefaultServerTimeoutSeconds = 30;

    // Receive and send time-out of every server socket; 0 or less means none.
    std::atomic<int> serverTimeoutSeconds{kDefaultServerTimeoutSeconds};
    // Whether upstream proxies are asked for (the forwarding switch).
    std::atomic<bool> forwarding{false};
};

// The process-wide values.
inline UpstreamSettings& upstreamSettings() {
    static UpstreamSettings settings;
    return settings;
}

}  // namespace zelk
