#include "server/server_config.h"

#include <utility>

#include "filter/whitelist.h"
#include "proxy/proxy_settings.h"
#include "runtime/file_system.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/record_file.h"
#include "runtime/text.h"
#include "server/https_inspection.h"
#include "server/main_log.h"

namespace zelk {

namespace {

int clamp(int value, int min, int max) {
    if (value < min) return min;
    if (value > max) return max;
    return value;
}

// Calls each(element) for every non-empty trimmed element of a list separated by any of
// the separators.
template <typename Each>
void forEachElement(std::string_view list, std::string_view separators, Each each) {
    size_t start = 0;
    for (;;) {
        size_t end = list.find_first_of(separators, start);
        std::string element =
            trim(list.substr(start, end == std::string_view::npos ? end : end - start));
        if (!element.empty()) each(std::move(element));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

std::string enabledText(bool on) { return on ? "enabled" : "disabled"; }

IpAccessList accessList(const std::vector<AccessEntry>& entries) {
    IpAccessList list;
    for (const AccessEntry& entry : entries) {
        if (!list.addLine(entry.text, entry.allow)) {
            log(LogLevel::Warning, "Ignoring incorrect address range " + entry.text);
        }
    }
    return list;
}

}  // namespace

struct ServerConfig::Keys {
    struct Number {
        const char* key;
        int ServerConfig::*field;
        int fallback;
        int min;
        int max;
    };
    struct Flag {
        const char* key;
        bool ServerConfig::*field;
        bool fallback;
    };
    // Relative values are joined to the executable's directory.
    struct Directory {
        const char* key;
        std::string ServerConfig::*field;
        const char* fallback;  // below the executable's directory; empty: that directory
    };
    // Relative values are joined to the configuration directory as it stands at the line.
    struct File {
        const char* key;
        std::string ServerConfig::*field;
        const char* fallback;
    };

    static constexpr Number kNumbers[] = {
        {"tunnel_timeout", &ServerConfig::tunnelTimeout_, 180, 5, 18000},
        {"client_timeout", &ServerConfig::clientTimeout_, 10, 5, 300},
        {"server_timeout", &ServerConfig::serverTimeout_, 30, 5, 120},
        {"max_threads", &ServerConfig::maxThreads_, 256, 5, 10000},
        {"login_cache_timeout", &ServerConfig::loginCacheTimeout_, 3600, 30, 43200},
    };
    static constexpr Flag kFlags[] = {
        {"anonymize", &ServerConfig::anonymize_, false},
        {"log", &ServerConfig::mainLog_, true},
        {"http_log", &ServerConfig::httpLog_, false},
        {"crunch_log", &ServerConfig::crunchLog_, false},
        {"https_inspection", &ServerConfig::httpsInspection_, false},
    };
    static constexpr Directory kDirectories[] = {
        {"log_dir", &ServerConfig::logDirectory_, "logs"},
        {"data_dir", &ServerConfig::dataDirectory_, "data"},
        {"config_dir", &ServerConfig::configDirectory_, ""},
        {"report_dir", &ServerConfig::reportDirectory_, "templates"},
        {"http_root_dir", &ServerConfig::httpRootDirectory_, "httproot"},
    };
    static constexpr File kFiles[] = {
        {"filter_file", &ServerConfig::filterFile_, "filters.cfg"},
        {"proxy_file", &ServerConfig::proxyFile_, "proxies.cfg"},
        {"whitelist_file", &ServerConfig::whitelistFile_, "whitelist.cfg"},
    };
};

ServerConfig::ServerConfig(std::string baseDirectory, std::string configPath, bool verbose)
    : baseDirectory_(std::move(baseDirectory)),
      configPath_(std::move(configPath)),
      toggleFilePath_(joinPath(directoryOf(configPath_), "toggle.cfg")),
      verbose_(verbose) {
    reset();
}

std::string ServerConfig::stateFilePath() const { return joinPath(dataDirectory_, "state"); }

void ServerConfig::reset() {
    clientAccess_.clear();
    adminAccess_.clear();
    users_.clear();
    tunnelPorts_.clear();
    allTunnelPorts_ = false;
    httpsBypass_.clear();
    httpsTrustFile_.clear();
    listen_ = Endpoint("*", kDefaultPort);
    for (const auto& number : Keys::kNumbers) this->*number.field = number.fallback;
    for (const auto& flag : Keys::kFlags) this->*flag.field = flag.fallback;
    pseudoDomain_.clear();
    for (const auto& directory : Keys::kDirectories) {
        this->*directory.field = *directory.fallback == '\0'
                                     ? baseDirectory_
                                     : joinPath(baseDirectory_, directory.fallback);
    }
    for (const auto& file : Keys::kFiles) {
        this->*file.field = joinPath(configDirectory_, file.fallback);
    }
}

void ServerConfig::readSettings(Stream& source) {
    RecordReader reader(source, RecordReader::Comments::HashOrSemicolon);
    RecordLine line;
    while (reader.next(line)) {
        if (!line.endOfRecord) setKey(line.key, line.value);
    }
}

void ServerConfig::readToggleSettings(Stream& source) {
    RecordReader reader(source, RecordReader::Comments::HashOrSemicolon);
    RecordLine line;
    while (reader.next(line)) {
        if (line.key == "filtering") filtering_ = parseBool(line.value, filtering_);
        if (line.key == "forwarding") forwarding_ = parseBool(line.value, forwarding_);
    }
}

void ServerConfig::setKey(const std::string& key, const std::string& value) {
    for (const auto& number : Keys::kNumbers) {
        if (key == number.key) {
            int& field = this->*number.field;
            if (!value.empty()) field = clamp(toInt(value, 0), number.min, number.max);
            return;
        }
    }
    for (const auto& flag : Keys::kFlags) {
        if (key == flag.key) {
            this->*flag.field = parseBool(value, this->*flag.field);
            return;
        }
    }
    for (const auto& directory : Keys::kDirectories) {
        if (key == directory.key) {
            setDirectory(this->*directory.field, value);
            return;
        }
    }
    for (const auto& file : Keys::kFiles) {
        if (key == file.key) {
            setFile(this->*file.field, value);
            return;
        }
    }
    if (key == "bind_to") {
        setBindTo(value);
    } else if (key == "pseudo_domain") {
        pseudoDomain_ = toLower(value);
    } else if (key == "client_ip_allow" || key == "client_ip_deny" || key == "admin_ip_allow" ||
               key == "admin_ip_deny") {
        std::vector<AccessEntry>& list = key[0] == 'c' ? clientAccess_ : adminAccess_;
        bool allow = key.ends_with("allow");
        forEachElement(value, ",", [&](std::string element) {
            list.push_back(AccessEntry{allow, std::move(element)});
        });
    } else if (key == "user") {
        users_.push_back(value);
    } else if (key == "tunnel_ports" || key == "tunnel_port") {
        addTunnelPorts(value);
    } else if (key == "https_bypass") {
        forEachElement(value, ",;",
                       [&](std::string element) { httpsBypass_.push_back(std::move(element)); });
    } else if (key == "https_trust_file") {
        if (value.empty()) {
            httpsTrustFile_.clear();
        } else {
            setFile(httpsTrustFile_, value);
        }
    } else {
        log(LogLevel::Error, "Unknown parameter: " + key);
    }
}

void ServerConfig::setDirectory(std::string& field, const std::string& value) const {
    if (value.empty()) return;
    field = isAbsolutePath(value) ? value : joinPath(baseDirectory_, value);
}

void ServerConfig::setFile(std::string& field, const std::string& value) const {
    if (value.empty()) return;
    field = isAbsolutePath(value) ? value : joinPath(configDirectory_, value);
}

void ServerConfig::setBindTo(const std::string& value) {
    listen_ = Endpoint("*", kDefaultPort);
    if (value.empty()) return;
    Endpoint endpoint("*", 0);
    if (value.find(':') != std::string::npos) {
        endpoint = Endpoint::parse(value);
    } else if (value.find('.') == std::string::npos && isDigit(value[0])) {
        endpoint.port = toInt(value, 0);
        // Only the exact decimal text of a port counts: "03128" or "3128x" is a mistake.
        if (formatInt(endpoint.port) != value) endpoint.port = -1;
    } else {
        endpoint.host = value;
    }
    // A port beyond 16 bits would be cut by the socket layer into some other port.
    if (endpoint.port < 0 || endpoint.port > 65535) {
        log(LogLevel::Error, "Incorrect bind_to value: " + value);
        return;
    }
    if (endpoint.port == 0) endpoint.port = kDefaultPort;
    listen_ = std::move(endpoint);
}

void ServerConfig::addTunnelPorts(std::string_view value) {
    forEachElement(value, ",;", [this](std::string element) {
        std::string word = toLower(element);
        if (word == "*" || word == "all") {
            allTunnelPorts_ = true;
            return;
        }
        int port = toInt(element, 0);
        if (port >= 0 && port <= 65535) tunnelPorts_.insert(port);
    });
}

std::string ServerConfig::tunnelPortsText() const {
    std::string text = allTunnelPorts_ ? "*" : "";
    for (int port : tunnelPorts_) {
        if (!text.empty()) text += ',';
        text += formatInt(port);
    }
    return text;
}

void ServerConfig::load() {
    reset();
    {
        RecordFileInput input;
        if (input.open(configPath_)) readSettings(input.stream());
    }
    computeAddresses();
    publishAddresses();
    readToggleFile();
    // Both may exist already; a failure shows where their files are opened.
    createDirectory(logDirectory_);
    createDirectory(dataDirectory_);
    fileTimes_.config = lastWriteTime(configPath_);
    fileTimes_.toggle = lastWriteTime(toggleFilePath_);
    fileTimes_.filters = lastWriteTime(filterFile_);
    fileTimes_.whitelist = lastWriteTime(whitelistFile_);
    fileTimes_.proxies = lastWriteTime(proxyFile_);
    reloadRequested_ = false;
    installMainLog(*this);
}

void ServerConfig::computeAddresses() {
    localAddresses_ = localAddressList();
    // The IPv6 wildcard is no address to come back to either.
    IpAddress literal;
    bool ipv6Wildcard =
        IpAddress::parseLiteral(listen_.host, literal) && literal.isIpv6() && literal.isAny();
    if (!listen_.host.empty() && listen_.host != "*" && !ipv6Wildcard) {
        selfAddress_ = listen_.toString();
    } else {
        // In brackets should the machine's first address be an IPv6 one.
        selfAddress_ = Endpoint(firstLocalAddress().toString(), listen_.port).toString();
    }
}

void ServerConfig::readToggleFile() {
    RecordFileInput input;
    if (input.open(toggleFilePath_)) readToggleSettings(input.stream());
}

bool ServerConfig::saveToggleFile() {
    log(LogLevel::Debug, "Saving " + toggleFilePath_);
    filtering_ = proxySettings().filtering;
    forwarding_ = proxySettings().forwarding;
    RecordFileOutput output;
    bool saved = output.open(toggleFilePath_);
    saved = saved && writeKeyValue(output.stream(), "filtering", flagText(filtering_));
    saved = saved && writeKeyValue(output.stream(), "forwarding", flagText(forwarding_));
    saved = saved && output.commit();
    if (!saved) log(LogLevel::Error, "Error writing to " + toggleFilePath_);
    fileTimes_.toggle = lastWriteTime(toggleFilePath_);
    return saved;
}

void ServerConfig::publishAddresses() const {
    AddressSettings settings;
    settings.listen = listen_;
    settings.pseudoDomain = pseudoDomain_;
    settings.localAddresses = localAddresses_;
    settings.selfAddress = selfAddress_;
    settings.httpRootDirectory = httpRootDirectory_;
    proxySettings().publishAddresses(std::move(settings));
}

void ServerConfig::dumpSettings() const {
    auto debug = [](const std::string& line) { log(LogLevel::Debug, line); };
    debug(std::string("Version: ") + kVersion);
    debug("Listening for requests on: " + listenText());
    debug("Redirect to self address: " + selfAddress_);
    debug("Filtering: " + enabledText(filtering_));
    debug("Forwarding: " + enabledText(forwarding_));
    debug("Tunneling ports: " + tunnelPortsText());
    debug("Tunnelling timeout: " + formatInt(tunnelTimeout_) + " sec");
    debug("Current directory: " + currentDirectory());
    debug("Config file: " + configPath_);
    debug("Filters config file: " + filterFile_);
    debug("Proxy config file: " + proxyFile_);
    debug("Whitelist file: " + whitelistFile_);
    debug("Log directory: " + logDirectory_);
    debug("Data directory: " + dataDirectory_);
    debug("HTTP root directory: " + httpRootDirectory_);
    debug("Report template directory: " + reportDirectory_);
    debug("HTTP headers log: " + enabledText(httpLog_));
    debug("Crunch log: " + enabledText(crunchLog_));
    debug("Login cache timeout: " + formatInt(loginCacheTimeout_) + " sec");
    if (httpsInspection_) debug("HTTPS inspection: enabled");
}

void ServerConfig::apply() const {
    log(LogLevel::Debug, "Applying parameters");
    ProxySettings& settings = proxySettings();
    // Each list is built whole before it is published, so a handler sees either the old
    // one or the new one.
    settings.publishClientAccess(accessList(clientAccess_));
    settings.publishAdminAccess(accessList(adminAccess_));
    auto users = std::make_shared<UserList>();
    for (const std::string& line : users_) users->addLine(line);
    settings.publishUsers(std::move(users));
    settings.publishTunnelPorts(TunnelPorts{allTunnelPorts_, tunnelPorts_});
    settings.loginCache().clear();
    settings.loginCache().setTimeout(loginCacheTimeout_);
    // A whitelist file that cannot be read leaves a list that exempts nothing.
    Whitelist::instance().load(whitelistFile_);
    settings.anonymize = anonymize_;
    settings.clientTimeout = clientTimeout_;
    settings.tunnelTimeout = tunnelTimeout_;
    settings.maxThreads = maxThreads_;
    settings.filtering = filtering_;
    settings.forwarding = forwarding_;
    settings.serverTimeout = serverTimeout_;
    settings.publishReportDirectory(reportDirectory_);
    publishInspection(
        InspectionConfig{httpsInspection_, httpsBypass_, httpsTrustFile_, dataDirectory_});
}

}  // namespace zelk
