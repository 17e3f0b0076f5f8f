#pragma once
// The main configuration of the proxy: where it listens, its directories and files, who
// may use it, its time-outs and limits, and which logs it writes. The `Server` owns one
// and loads it on its own thread before each serving period; apply() then publishes the
// values to the components. The watcher (scheduler thread) only touches the toggle-file
// state and the reload flag.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.h"
#include "net/ip_address.h"
#include "runtime/stream.h"

namespace zelk {

// One element of an allow/deny list line, kept as written until the access lists parse it.
struct AccessEntry {
    bool allow = true;
    std::string text;

    bool operator==(const AccessEntry&) const = default;
};

class ServerConfig {
public:
    static constexpr const char* kVersion = "1.3.0";
    static constexpr int kDefaultPort = 8080;

    // baseDirectory is the executable's directory, the base of every relative directory;
    // configPath is the configuration file as the command line named it.
    ServerConfig(std::string baseDirectory, std::string configPath, bool verbose = false);

    // Resets every keyed setting, reads the configuration file, computes the derived
    // values, reads the toggle file, prepares the directories and installs the main log.
    void load();
    // Writes the published filtering and forwarding switches to the toggle file, keeps
    // them as this configuration's flags and takes the file's new modification time, so
    // that the write is not taken for a user's edit. False (logged) when it failed; the
    // switches stay in effect in memory.
    bool saveToggleFile();
    // Sets every keyed setting to its default.
    void reset();
    // Applies the lines of a configuration file to the current settings. Messages about
    // bad lines go to the log in place at the time.
    void readSettings(Stream& source);
    // Reads the filtering and forwarding flags from a toggle file; absent keys keep the
    // current flags.
    void readToggleSettings(Stream& source);

    // The settings, one per line, to the log at Debug.
    void dumpSettings() const;
    // Publishes the settings to the components.
    void apply() const;

    const std::string& baseDirectory() const { return baseDirectory_; }
    const std::string& configPath() const { return configPath_; }
    const std::string& toggleFilePath() const { return toggleFilePath_; }
    std::string stateFilePath() const;

    const std::string& logDirectory() const { return logDirectory_; }
    const std::string& dataDirectory() const { return dataDirectory_; }
    const std::string& configDirectory() const { return configDirectory_; }
    const std::string& reportDirectory() const { return reportDirectory_; }
    const std::string& httpRootDirectory() const { return httpRootDirectory_; }
    const std::string& filterFile() const { return filterFile_; }
    const std::string& proxyFile() const { return proxyFile_; }
    const std::string& whitelistFile() const { return whitelistFile_; }

    const Endpoint& listenEndpoint() const { return listen_; }
    // host:port
    std::string listenText() const { return listen_.toString(); }
    const std::string& pseudoDomain() const { return pseudoDomain_; }

    // Entries in the order of their lines, allow and deny mixed.
    const std::vector<AccessEntry>& clientAccess() const { return clientAccess_; }
    const std::vector<AccessEntry>& adminAccess() const { return adminAccess_; }
    // One entry per `user` line, as written.
    const std::vector<std::string>& users() const { return users_; }

    bool allTunnelPorts() const { return allTunnelPorts_; }
    const std::set<int>& tunnelPorts() const { return tunnelPorts_; }
    // "*" when every port is allowed, then the ports in ascending order, joined by ",".
    std::string tunnelPortsText() const;

    int tunnelTimeout() const { return tunnelTimeout_; }
    int clientTimeout() const { return clientTimeout_; }
    int serverTimeout() const { return serverTimeout_; }
    int maxThreads() const { return maxThreads_; }
    int loginCacheTimeout() const { return loginCacheTimeout_; }
    bool anonymize() const { return anonymize_; }
    bool httpsInspection() const { return httpsInspection_; }
    const std::vector<std::string>& httpsBypass() const { return httpsBypass_; }
    const std::string& httpsTrustFile() const { return httpsTrustFile_; }
    bool mainLog() const { return mainLog_; }
    bool httpLog() const { return httpLog_; }
    bool crunchLog() const { return crunchLog_; }
    bool verbose() const { return verbose_; }

    const std::vector<IpAddress>& localAddresses() const { return localAddresses_; }
    const std::string& selfAddress() const { return selfAddress_; }

    // As last read from or written to the toggle file.
    bool filtering() const { return filtering_; }
    bool forwarding() const { return forwarding_; }
    void setFiltering(bool on) { filtering_ = on; }
    void setForwarding(bool on) { forwarding_ = on; }

    // Seconds since 1970 of the last writes, -1 for a missing file, as taken at the last
    // load (and, for the toggle file, its last save).
    struct FileTimes {
        std::int64_t config = -1;
        std::int64_t toggle = -1;
        std::int64_t filters = -1;
        std::int64_t whitelist = -1;
        std::int64_t proxies = -1;
    };
    const FileTimes& fileTimes() const { return fileTimes_; }
    void setFilterFileTime(std::int64_t time) { fileTimes_.filters = time; }
    void setWhitelistFileTime(std::int64_t time) { fileTimes_.whitelist = time; }
    void setProxyFileTime(std::int64_t time) { fileTimes_.proxies = time; }

    void requestReload() { reloadRequested_ = true; }
    bool reloadRequested() const { return reloadRequested_; }

private:
    // The tables of keys, defaults and limits (in the .cpp).
    struct Keys;

    void setKey(const std::string& key, const std::string& value);
    void setBindTo(const std::string& value);
    void addTunnelPorts(std::string_view value);
    void setDirectory(std::string& field, const std::string& value) const;
    void setFile(std::string& field, const std::string& value) const;
    void computeAddresses();
    void readToggleFile();
    void publishAddresses() const;

    // Not keyed: fixed at construction or set from outside.
    std::string baseDirectory_;
    std::string configPath_;
    std::string toggleFilePath_;
    bool verbose_;

    std::string logDirectory_;
    std::string dataDirectory_;
    std::string configDirectory_;
    std::string reportDirectory_;
    std::string httpRootDirectory_;
    std::string filterFile_;
    std::string proxyFile_;
    std::string whitelistFile_;

    Endpoint listen_{"*", kDefaultPort};
    std::string pseudoDomain_;
    std::vector<AccessEntry> clientAccess_;
    std::vector<AccessEntry> adminAccess_;
    std::vector<std::string> users_;
    bool allTunnelPorts_ = false;
    std::set<int> tunnelPorts_;
    int tunnelTimeout_ = 0;
    int clientTimeout_ = 0;
    int serverTimeout_ = 0;
    int maxThreads_ = 0;
    int loginCacheTimeout_ = 0;
    bool anonymize_ = false;
    bool httpsInspection_ = false;
    std::vector<std::string> httpsBypass_;
    std::string httpsTrustFile_;  // empty: the system's trust store alone
    bool mainLog_ = true;
    bool httpLog_ = false;
    bool crunchLog_ = false;

    // Derived at load.
    std::vector<IpAddress> localAddresses_;
    std::string selfAddress_;
    FileTimes fileTimes_;

    bool filtering_ = true;
    bool forwarding_ = true;
    std::atomic<bool> reloadRequested_{false};
};

}  // namespace zelk
