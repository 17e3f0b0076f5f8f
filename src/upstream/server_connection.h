#pragma once
// A request handler's way to its servers: holds the current UpstreamConnection from
// request to request while the server keeps it alive, and otherwise exchanges it with
// the ConnectionPool. Chooses between upstream proxies and a direct connection through
// its ProxyChooser while the forwarding switch is on; the connections it makes report
// their traffic to its TrafficSink.
//
// Owned by one RequestHandler and used only by its thread, except interrupt, which a
// stopping server calls from its own.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "net/endpoint.h"
#include "runtime/stream.h"
#include "upstream/connection_pool.h"
#include "upstream/proxy_chooser.h"
#include "upstream/traffic_sink.h"
#include "upstream/upstream_connection.h"
#include "upstream/upstream_settings.h"

namespace zelk {

class ServerConnection : public Stream {
public:
    // The error reported while there is no current connection.
    static constexpr int kNoConnection = 666;

    // All are borrowed and must outlive the connection; the pool's connections report to
    // traffic too, so it must outlive the pool's as well.
    ServerConnection(ConnectionPool& pool, ProxyChooser& chooser, TrafficSink& traffic,
                     const UpstreamSettings& settings)
        : pool_(pool), chooser_(chooser), traffic_(traffic), settings_(settings) {}
    ~ServerConnection() override;

    // Makes the current connection one that serves target for user: the kept one when
    // it still can, else a pooled or new one through a proxy or directly; only a new one
    // when reuse is false. False when no connection could be made; the reasons are logged.
    [[nodiscard]] bool connect(const Endpoint& target, const std::string& user, bool reuse = true);
    // Gives the current connection to the pool (closed first unless it is kept).
    void release();
    // From any thread: wakes a call blocked on the current connection and makes every
    // later connect fail, so that a stopped handler ends soon.
    void interrupt();

    // Whether the server lets the current connection serve the next request: set from
    // each response, and on taking a pooled connection; a new connection starts unkept.
    void setKeep(bool keep) { keep_ = keep; }
    bool keep() const { return keep_; }
    // Whether the current connection goes to an upstream proxy.
    bool viaProxy() const { return viaProxy_; }
    // Whether the current connection served a request before (the kept one or a pooled
    // one): a server may close such a connection just as the next request reaches it.
    bool reused() const { return reused_; }
    // Whether the current connection's last failed read ran out of time.
    bool readTimedOut() const { return current_ && current_->readTimedOut(); }
    // The "Proxy-Authorization" value that requests on the current connection carry to its
    // upstream proxy; empty when there is none or it takes no credentials.
    const std::string& proxyAuthorization() const { return proxyAuthorization_; }
    // Whether the last connect went on with the connection that was current before it.
    bool keptCurrent() const { return keptCurrent_; }
    UpstreamConnection* current() const { return current_.get(); }

    // Forwarded to the current connection; 0 without one.
    long relayTo(ConnectedSocket& to, const platform::RelayPipe& pipe, long count);
    int read(char* buffer, int count) override;
    int write(const char* data, int count) override;
    void close() override;
    // The current connection's error, kNoConnection without one.
    int error() override;
    std::string errorText(int code) override;

private:
    // Whether the kept current connection can carry another request.
    bool currentIsReusable();
    // Closes the current connection unless kept and gives it to the pool.
    void giveBack();
    // Makes a pooled connection to connectEndpoint the current one, serving target for
    // user; false when the pool has none.
    // Makes a newly connected connection the current one, not yet kept.
    void useFresh(std::unique_ptr<UpstreamConnection> fresh);
    void setCurrent(std::unique_ptr<UpstreamConnection> connection);
    bool usePooled(const Endpoint& connectEndpoint, const Endpoint& target,
                   const std::string& user);

    ConnectionPool& pool_;
    ProxyChooser& chooser_;
    TrafficSink& traffic_;
    const UpstreamSettings& settings_;
    std::mutex currentLock_;  // guards which object current_ holds, against interrupt
    std::unique_ptr<UpstreamConnection> current_;
    std::atomic<bool> interrupted_{false};
    bool keep_ = false;
    bool viaProxy_ = false;
    bool reused_ = false;
    std::string proxyAuthorization_;
    bool keptCurrent_ = false;
};

}  // namespace zelk
