#pragma once
// The two settings that connections to servers read on every connect: the forwarding
// switch (upstream proxies are asked for only while it is on) and the server time-out.
// The proxy's published settings hold them; whoever creates a ServerConnection lends it
// the instance to read, so this layer never looks the settings up itself. Written by the
// configuration load and the toggle page, read by every handler thread: atomics.

#include <atomic>

namespace zelk {

struct UpstreamSettings {
    std::atomic<bool> forwarding{true};
    // Seconds; 0 or less waits without a limit.
    std::atomic<int> serverTimeout{30};
};

}  // namespace zelk
