#include "upstream/server_connection.h"

#include <utility>
#include <vector>

#include "runtime/log.h"

namespace zelk {

ServerConnection::~ServerConnection() { release(); }

bool ServerConnection::currentIsReusable() {
    return keep_ && current_ && current_->isConnected() && !current_->isReadable();
}

void ServerConnection::setCurrent(std::unique_ptr<UpstreamConnection> connection) {
    std::lock_guard guard(currentLock_);
    current_ = std::move(connection);
    if (current_ && interrupted_) current_->interrupt();
}

void ServerConnection::giveBack() {
    if (!current_) return;
    if (!keep_ || interrupted_) current_->close();
    std::unique_ptr<UpstreamConnection> leaving;
    {
        std::lock_guard guard(currentLock_);
        leaving = std::move(current_);
    }
    pool_.put(std::move(leaving));
}

void ServerConnection::interrupt() {
    interrupted_ = true;
    std::lock_guard guard(currentLock_);
    if (current_) current_->interrupt();
}

void ServerConnection::release() { giveBack(); }

bool ServerConnection::usePooled(const Endpoint& connectEndpoint, const Endpoint& target,
                                 const std::string& user) {
    std::unique_ptr<UpstreamConnection> pooled = pool_.take(connectEndpoint);
    if (!pooled || !pooled->retarget(connectEndpoint, target, user)) return false;
    if (logEnabled(LogLevel::Debug)) {
        log(LogLevel::Debug, "Reusing pooled connection to " + connectEndpoint.toString());
    }
    setCurrent(std::move(pooled));
    keep_ = true;
    reused_ = true;
    return true;
}

void ServerConnection::useFresh(std::unique_ptr<UpstreamConnection> fresh) {
    setCurrent(std::move(fresh));
    // Kept only once a response says so: were it kept earlier, a handler that fails
    // between request and response would pool a connection whose answer is still due,
    // and the next request on it would read that answer.
    keep_ = false;
    reused_ = false;
}

bool ServerConnection::connect(const Endpoint& target, const std::string& user, bool reuse) {
    keptCurrent_ = false;
    if (interrupted_) return false;
    if (reuse && currentIsReusable() && current_->serverEndpoint() == target) {
        keptCurrent_ = true;
        if (logEnabled(LogLevel::Debug)) {
            log(LogLevel::Debug,
                "Reusing current connection to " + current_->connectEndpoint().toString());
        }
        reused_ = true;
        return true;
    }

    viaProxy_ = false;
    proxyAuthorization_.clear();
    std::vector<Endpoint> proxies;
    bool direct = true;
    if (settings_.forwarding.load()) {
        chooser_.chooseProxies(target, proxies, direct);
        if (!proxies.empty()) {
            viaProxy_ = true;
            if (reuse && currentIsReusable()) {
                for (const Endpoint& proxy : proxies) {
                    if (current_->retarget(proxy, target, user)) {
                        keptCurrent_ = true;
                        if (logEnabled(LogLevel::Debug)) {
                            log(LogLevel::Debug,
                                "Reusing current connection to " + proxy.toString());
                        }
                        reused_ = true;
                        proxyAuthorization_ = chooser_.proxyAuthorization(target, proxy);
                        return true;
                    }
                }
            }
        }
    }

    giveBack();

    if (viaProxy_) {
        for (const Endpoint& proxy : proxies) {
            if (reuse && usePooled(proxy, target, user)) {
                proxyAuthorization_ = chooser_.proxyAuthorization(target, proxy);
                return true;
            }
        }
        for (const Endpoint& proxy : proxies) {
            auto fresh = std::make_unique<UpstreamConnection>(traffic_);
            if (!fresh->connect(proxy, target, user, settings_.serverTimeout.load())) {
                chooser_.adjustRank(proxy, -1);
                continue;
            }
            chooser_.adjustRank(proxy, +1);
            useFresh(std::move(fresh));
            proxyAuthorization_ = chooser_.proxyAuthorization(target, proxy);
            return true;
        }
        if (!direct) return false;
        viaProxy_ = false;
    }

    if (reuse && usePooled(target, target, user)) return true;
    auto fresh = std::make_unique<UpstreamConnection>(traffic_);
    if (!fresh->connect(target, target, user, settings_.serverTimeout.load())) return false;
    useFresh(std::move(fresh));
    return true;
}

long ServerConnection::relayTo(ConnectedSocket& to, const platform::RelayPipe& pipe, long count) {
    return current_ ? current_->relayTo(to, pipe, count) : 0;
}

int ServerConnection::read(char* buffer, int count) {
    return current_ ? current_->read(buffer, count) : 0;
}

int ServerConnection::write(const char* data, int count) {
    return current_ ? current_->write(data, count) : 0;
}

void ServerConnection::close() {
    if (current_) current_->close();
}

int ServerConnection::error() { return current_ ? current_->error() : kNoConnection; }

std::string ServerConnection::errorText(int code) {
    if (code == kNoConnection) return "No server connection";
    return current_ ? current_->errorText(code) : Stream::errorText(code);
}

}  // namespace zelk
