#include "upstream/upstream_connection.h"

#include "platform/socket.h"
#include "runtime/log.h"
#include "upstream/traffic_sink.h"

namespace zelk {

UpstreamConnection::~UpstreamConnection() {
    reportTraffic();
    close();
}

std::string UpstreamConnection::errorSuffix() {
    int code = socket_.error();
    return code == 0 ? std::string() : ": " + socket_.errorText(code);
}

bool UpstreamConnection::connect(const Endpoint& connectEndpoint, const Endpoint& serverEndpoint,
                                 const std::string& user, int timeoutSeconds) {
    int timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1;
    socket_.setReceiveTimeout(timeoutMs);
    socket_.setSendTimeout(timeoutMs);
    connectEndpoint_ = connectEndpoint;
    serverEndpoint_ = serverEndpoint;
    user_ = user;
    mayReconnect_ = true;
    readTimedOut_ = false;
    // A server that never answers would hold the handler for the system's own limit,
    // minutes; the server time-out bounds the connect as it bounds every read and write.
    if (!socket_.connect(connectEndpoint_, timeoutMs)) {
        log(LogLevel::Error, "Error connecting to " + connectEndpoint_.toString() + errorSuffix());
        return false;
    }
    connected_ = true;
    if (logEnabled(LogLevel::Info)) {
        log(LogLevel::Info, "Connected to " + connectEndpoint_.toString());
    }
    return true;
}

bool UpstreamConnection::retarget(const Endpoint& proxyEndpoint, const Endpoint& serverEndpoint,
                                  const std::string& user) {
    if (proxyEndpoint != connectEndpoint_) return false;
    if (serverEndpoint != serverEndpoint_ || user != user_) {
        reportTraffic();
        serverEndpoint_ = serverEndpoint;
        user_ = user;
    }
    return true;
}

void UpstreamConnection::reportTraffic() {
    traffic_.recordTransfer(serverEndpoint_.host, user_, bytesReceived_, bytesSent_);
    bytesReceived_ = 0;
    bytesSent_ = 0;
}

int UpstreamConnection::read(char* buffer, int count) {
    if (!connected_ || count <= 0) return 0;
    int n = socket_.read(buffer, count);
    if (n > 0) {
        bytesReceived_ += n;
        return n;
    }
    readTimedOut_ = socket_.error() == platform::kSocketTimedOut;
    if (socket_.error() != 0) {
        log(LogLevel::Error, "Error receiving from " + connectEndpoint_.toString() + errorSuffix());
        close();
    }
    return 0;
}

long UpstreamConnection::relayTo(ConnectedSocket& to, const platform::RelayPipe& pipe, long count) {
    if (!connected_ || count <= 0) return 0;
    long moved = socket_.relayTo(to, pipe, count);
    bytesReceived_ += static_cast<double>(moved);
    if (moved <= 0) readTimedOut_ = socket_.error() == platform::kSocketTimedOut;
    if (socket_.error() != 0) {
        log(LogLevel::Error, "Error receiving from " + connectEndpoint_.toString() + errorSuffix());
        close();
    }
    return moved;
}

int UpstreamConnection::write(const char* data, int count) {
    if (!connected_) {
        log(LogLevel::Error, "Write to closed connection to " + connectEndpoint_.toString());
        return 0;
    }
    // Nothing to send is not a failed send: it must not cost the connection.
    if (count <= 0) return 0;
    int n = socket_.write(data, count);
    if (n > 0) {
        mayReconnect_ = false;
        bytesSent_ += n;
        return n;
    }
    std::string reason = socket_.lastErrorText();
    close();
    std::string endpoint = connectEndpoint_.toString();
    if (!mayReconnect_) {
        log(LogLevel::Error,
            "Error sending to " + endpoint + (reason.empty() ? std::string() : ": " + reason));
        return 0;
    }
    mayReconnect_ = false;
    log(LogLevel::Info, "Connection dropped by " + endpoint + ", reconnecting");
    if (!socket_.connect(connectEndpoint_, socket_.sendTimeout())) {
        log(LogLevel::Error, "Failed to reconnect to " + endpoint + errorSuffix());
        close();
        return 0;
    }
    connected_ = true;
    log(LogLevel::Info, "Reconnected to " + endpoint);
    n = socket_.write(data, count);
    if (n <= 0) {
        log(LogLevel::Error,
            "Error sending to " + endpoint + " after reconnecting" + errorSuffix());
        close();
        return 0;
    }
    bytesSent_ += n;
    return n;
}

void UpstreamConnection::close() {
    socket_.close();
    if (!connected_) return;
    connected_ = false;
    if (logEnabled(LogLevel::Info)) {
        log(LogLevel::Info, "Disconnected from " + connectEndpoint_.toString());
    }
}

}  // namespace zelk
