#pragma once
// A server that never answers a connect, on loopback: a listener on 127.0.0.1 that
// accepts nothing and whose accept queue has been filled up, so that the system drops the
// SYN of every further connection and the connecting side waits until it gives up, as it
// would for a host that drops SYNs on the way.

#include <memory>
#include <vector>

#include "net/socket.h"

namespace zelk::test {

class UnansweringListener {
public:
    UnansweringListener() {
        // A queue of one fills after a few connects; the proxy's own listeners queue many more.
        if (!listener_.listen(Endpoint("127.0.0.1", 0), 1)) return;
        endpoint_ = Endpoint("127.0.0.1", listener_.localEndpoint().port);
        // Connections complete while the queue has room; the first one that does not
        // complete within the probe time shows that it is full.
        for (int i = 0; i < kMostFillers; ++i) {
            auto filler = std::make_unique<ConnectedSocket>();
            if (!filler->connect(endpoint_, kProbeMs)) {
                full_ = filler->error() == platform::kSocketTimedOut;
                return;
            }
            fillers_.push_back(std::move(filler));
        }
    }

    // Whether connects to endpoint() now go unanswered.
    bool full() const { return full_; }
    const Endpoint& endpoint() const { return endpoint_; }

private:
    static constexpr int kMostFillers = 1000;
    static constexpr int kProbeMs = 500;

    ListeningSocket listener_;
    Endpoint endpoint_;
    std::vector<std::unique_ptr<ConnectedSocket>> fillers_;
    bool full_ = false;
};

}  // namespace zelk::test
