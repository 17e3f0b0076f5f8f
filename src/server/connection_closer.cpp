#include "server/connection_closer.h"

#include <utility>

namespace zelk {

ConnectionCloser::ConnectionCloser(std::unique_ptr<ConnectedSocket> connection)
    : HandlerThread("Request handler"), connection_(std::move(connection)) {}

void ConnectionCloser::run() { connection_->close(); }

void ConnectionCloser::stop() {
    HandlerThread::stop();
    // Socket::close may be called from any thread; the owner's calls then fail at once.
    connection_->close();
}

}  // namespace zelk
