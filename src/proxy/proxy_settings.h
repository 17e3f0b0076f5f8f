#pragma once
// The settings that the server configuration publishes for the request path: time-outs,
// the thread limit, the filtering and forwarding switches, and what the handler needs to
// recognise requests addressed to the proxy itself. One process-wide instance. The
// `Server`'s thread writes it at each configuration load and apply; handler threads read
// it at any time, and the toggle page's handler writes the two switches. Scalars are
// atomics; the values of several parts are published as immutable snapshots that readers
// keep for as long as they need them, so that a handler never sees a list half built.
// The login cache and the login throttle live here too, for the process, each guarded by
// its own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/access_control.h"
#include "access/login_cache.h"
#include "access/login_throttle.h"
#include "access/user_list.h"
#include "net/endpoint.h"
#include "net/ip_address.h"
#include "proxy/inspection_settings.h"
#include "runtime/lock.h"
#include "upstream/upstream_settings.h"

namespace zelk {

// Where and under which names the proxy is reached; replaced as a whole at every load.
struct AddressSettings {
    Endpoint listen{"*", 8080};
    // Trimmed and lower-cased; empty when none is configured.
    std::string pseudoDomain;
    // The addresses by which this machine is known.
    std::vector<IpAddress> localAddresses;
    // host:port under which the proxy reaches itself; the base of its own URLs.
    std::string selfAddress;
    std::string httpRootDirectory;
};

// The ports that CONNECT tunnels may reach.
struct TunnelPorts {
    bool allPorts = false;
    std::set<int> ports;

    bool allows(int port) const { return allPorts || ports.count(port) != 0; }
};

// The forwarding switch and the server time-out come from UpstreamSettings.
class ProxySettings : public UpstreamSettings {
public:
    static ProxySettings& instance();

    std::atomic<bool> filtering{true};
    std::atomic<bool> anonymize{false};
    // Seconds.
    std::atomic<int> clientTimeout{10};
    std::atomic<int> tunnelTimeout{180};
    std::atomic<int> maxThreads{256};

    std::shared_ptr<const AddressSettings> addresses() const;
    void publishAddresses(AddressSettings settings);

    std::shared_ptr<const TunnelPorts> tunnelPorts() const;
    void publishTunnelPorts(TunnelPorts ports);

    // Null while HTTPS inspection is off.
    std::shared_ptr<const InspectionSettings> inspection() const;
    void publishInspection(std::shared_ptr<const InspectionSettings> inspection);

    std::string reportDirectory() const;
    void publishReportDirectory(std::string directory);

    // Who may use the proxy and who its administration pages.
    std::shared_ptr<const IpAccessList> clientAccess() const;
    void publishClientAccess(IpAccessList list);
    std::shared_ptr<const IpAccessList> adminAccess() const;
    void publishAdminAccess(IpAccessList list);

    // The proxy users. Not const: the logout flags change under the list's own lock. A
    // user list replaced meanwhile stays alive for the handlers that still hold it.
    std::shared_ptr<UserList> users() const;
    void publishUsers(std::shared_ptr<UserList> users);

    LoginCache& loginCache() { return loginCache_; }
    // Failed logins by address, for the process; kept across configuration loads.
    LoginThrottle& loginThrottle() { return loginThrottle_; }

    // The snapshots a request works with, held by its handler from request to request.
    struct Snapshots {
        std::uint64_t generation = 0;  // of the publications they were taken at; 0: none
        std::shared_ptr<const AddressSettings> addresses;
        std::shared_ptr<const TunnelPorts> tunnelPorts;
        std::shared_ptr<const IpAccessList> clientAccess;
        std::shared_ptr<const IpAccessList> adminAccess;
        std::shared_ptr<UserList> users;
    };
    // Brings held up to the latest publications; true when anything was published since
    // they were taken. Costs one atomic load while nothing was, so that a request need
    // not take the lock once for every snapshot it reads.
    bool refresh(Snapshots& held) const;

private:
    ProxySettings();

    // Counts the publications, from 1; written under lock_.
    std::atomic<std::uint64_t> generation_{1};
    mutable Lock lock_;  // guards the snapshots below and reportDirectory_
    std::shared_ptr<const AddressSettings> addresses_;
    std::shared_ptr<const TunnelPorts> tunnelPorts_;
    std::shared_ptr<const InspectionSettings> inspection_;
    std::shared_ptr<const IpAccessList> clientAccess_;
    std::shared_ptr<const IpAccessList> adminAccess_;
    std::shared_ptr<UserList> users_;
    std::string reportDirectory_;
    LoginCache loginCache_;
    LoginThrottle loginThrottle_;
};

inline ProxySettings& proxySettings() { return ProxySettings::instance(); }

}  // namespace zelk
