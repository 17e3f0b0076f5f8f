#pragma once
// What the listener gives each accepted connection until the request handler exists: a
// handler thread that closes the connection unanswered. It is counted in the handler
// registry like a request handler, so the thread limit and the draining at a stop already
// work as they will. Created by the listener, run and deleted on its own detached thread.

#include <memory>

#include "proxy/socket.h"
#include "runtime/thread.h"

namespace zelk {

class ConnectionCloser : public HandlerThread {
public:
    explicit ConnectionCloser(std::unique_ptr<ConnectedSocket> connection);

    void run() override;
    // Closes the connection from the stopping thread as well.
    void stop() override;

private:
    std::unique_ptr<ConnectedSocket> connection_;
};

}  // namespace zelk
