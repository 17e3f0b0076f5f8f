#pragma once
// Fakes shared by the upstream connection, pool and server connection tests: a traffic
// sink that records what it is told, a proxy chooser with a fixed answer, the upstream
// settings of one test, and small waits on sockets.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/socket.h"
#include "platform/process_info.h"
#include "support/net/loopback_port.h"
#include "upstream/proxy_chooser.h"
#include "upstream/traffic_sink.h"
#include "upstream/upstream_connection.h"
#include "upstream/upstream_settings.h"

namespace zelk::test {

struct Transfer {
    std::string host;
    std::string user;
    double read;
    double written;
    friend bool operator==(const Transfer&, const Transfer&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Transfer& t) {
        return out << t.host << " " << t.user << " " << t.read << "/" << t.written;
    }
};

// Reports of nothing are left out: they carry no information.
class TrafficRecorder : public TrafficSink {
public:
    void recordTransfer(const std::string& host, const std::string& user, double bytesRead,
                        double bytesWritten) override {
        if (bytesRead == 0 && bytesWritten == 0) return;
        std::lock_guard guard(mutex_);
        transfers_.push_back({host, user, bytesRead, bytesWritten});
    }
    std::vector<Transfer> transfers() {
        std::lock_guard guard(mutex_);
        return transfers_;
    }

private:
    std::mutex mutex_;
    std::vector<Transfer> transfers_;
};

// Answers every target with the same list.
class FixedProxyChooser : public ProxyChooser {
public:
    FixedProxyChooser(std::vector<Endpoint> proxies, bool direct)
        : proxies_(std::move(proxies)), direct_(direct) {}

    bool chooseProxies(const Endpoint& target, std::vector<Endpoint>& proxies,
                       bool& direct) override {
        asked.push_back(target);
        proxies = proxies_;
        direct = direct_;
        return !proxies.empty();
    }
    void adjustRank(const Endpoint& proxy, int delta) override {
        ranks.emplace_back(proxy.toString(), delta);
    }
    std::string proxyAuthorization(const Endpoint&, const Endpoint& proxy) override {
        for (const auto& [endpoint, value] : authorizations) {
            if (endpoint == proxy) return value;
        }
        return {};
    }

    std::vector<Endpoint> asked;
    std::vector<std::pair<std::string, int>> ranks;
    // What proxyAuthorization answers per proxy; nothing for the others.
    std::vector<std::pair<Endpoint, std::string>> authorizations;

private:
    std::vector<Endpoint> proxies_;
    bool direct_;
};

// Upstream settings of one test: forwarding on or off and a server time-out in seconds.
class SettingsOverride : public UpstreamSettings {
public:
    explicit SettingsOverride(bool forwardingOn, int serverTimeoutSeconds = 30) {
        forwarding = forwardingOn;
        serverTimeout = serverTimeoutSeconds;
    }
};

// The defaults: forwarding on, 30 seconds.
inline const UpstreamSettings& defaultUpstreamSettings() {
    static const UpstreamSettings settings;
    return settings;
}

// For connections whose choice of proxies a test does not look at.
inline ProxyChooser& directOnly() {
    static DirectOnlyChooser chooser;
    return chooser;
}

// For connections whose traffic a test does not look at.
inline TrafficSink& discardedTraffic() {
    static DiscardingTrafficSink sink;
    return sink;
}

// Loopback delivery is quick but not synchronous with the peer's call.
inline bool becomesReadable(UpstreamConnection& connection) {
    for (std::uint64_t end = platform::tickCount() + 5000; platform::tickCount() < end;) {
        if (connection.isReadable()) return true;
        platform::sleepMillis(1);
    }
    return false;
}

inline std::string readSome(Stream& stream, int count = 4096) {
    std::string text(static_cast<std::size_t>(count), '\0');
    int n = stream.read(text.data(), count);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

}  // namespace zelk::test
