#include "server/server_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_info.h"
#include "proxy/proxy_settings.h"
#include "runtime/file_system.h"
#include "runtime/record_file.h"
#include "runtime/string_stream.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"
#include "tls/tls_stream.h"

namespace zelk {
namespace {

using test::LogCapture;

const std::string kBase = "/opt/zelk";

std::unique_ptr<ServerConfig> configFrom(const std::string& text) {
    auto config = std::make_unique<ServerConfig>(kBase, kBase + "/zelk.cfg");
    StringStream source(text);
    config->readSettings(source);
    return config;
}

TEST(ServerConfig, DefaultsListenOnEveryAddressAndKeepFilesBesideTheExecutable) {
    auto config = configFrom("");
    EXPECT_EQ(config->listenText(), "*:8080");
    EXPECT_EQ(config->logDirectory(), kBase + "/logs");
    EXPECT_EQ(config->dataDirectory(), kBase + "/data");
    EXPECT_EQ(config->configDirectory(), kBase);
    EXPECT_EQ(config->reportDirectory(), kBase + "/templates");
    EXPECT_EQ(config->httpRootDirectory(), kBase + "/httproot");
    EXPECT_EQ(config->filterFile(), kBase + "/filters.cfg");
    EXPECT_EQ(config->proxyFile(), kBase + "/proxies.cfg");
    EXPECT_EQ(config->whitelistFile(), kBase + "/whitelist.cfg");
    EXPECT_EQ(config->toggleFilePath(), kBase + "/toggle.cfg");
    EXPECT_EQ(config->stateFilePath(), kBase + "/data/state");
    EXPECT_EQ(config->pseudoDomain(), "");
    EXPECT_TRUE(config->clientAccess().empty());
    EXPECT_TRUE(config->adminAccess().empty());
    EXPECT_TRUE(config->users().empty());
    EXPECT_FALSE(config->allTunnelPorts());
    EXPECT_TRUE(config->tunnelPorts().empty());
    EXPECT_EQ(config->tunnelTimeout(), 180);
    EXPECT_EQ(config->clientTimeout(), 10);
    EXPECT_EQ(config->serverTimeout(), 30);
    EXPECT_EQ(config->maxThreads(), 256);
    EXPECT_EQ(config->loginCacheTimeout(), 3600);
    EXPECT_FALSE(config->anonymize());
    EXPECT_TRUE(config->mainLog());
    EXPECT_FALSE(config->httpLog());
    EXPECT_FALSE(config->crunchLog());
    EXPECT_TRUE(config->filtering());
    EXPECT_TRUE(config->forwarding());
}

TEST(ServerConfig, TogglePathFollowsTheConfigurationFile) {
    EXPECT_EQ(ServerConfig(kBase, "zelk.cfg").toggleFilePath(), "toggle.cfg");
    EXPECT_EQ(ServerConfig(kBase, "/etc/zelk/my.cfg").toggleFilePath(), "/etc/zelk/toggle.cfg");
}

TEST(ServerConfig, NumbersAreReadLikeAtolAndClamped) {
    struct Row {
        std::string line;
        int (ServerConfig::*get)() const;
        int expected;
    };
    const Row rows[] = {
        {"max_threads = 1000", &ServerConfig::maxThreads, 1000},
        {"max_threads = 10001", &ServerConfig::maxThreads, 10000},
        {"max_threads = 2", &ServerConfig::maxThreads, 5},
        {"max_threads = abc", &ServerConfig::maxThreads, 5},
        {"max_threads =", &ServerConfig::maxThreads, 256},
        {"max_threads = 50 threads", &ServerConfig::maxThreads, 50},
        {"max_threads = -40", &ServerConfig::maxThreads, 5},
        {"max_threads = 99999999999999999999999", &ServerConfig::maxThreads, 10000},
        {"tunnel_timeout = 4", &ServerConfig::tunnelTimeout, 5},
        {"tunnel_timeout = 18001", &ServerConfig::tunnelTimeout, 18000},
        {"client_timeout = 300", &ServerConfig::clientTimeout, 300},
        {"client_timeout = 301", &ServerConfig::clientTimeout, 300},
        {"server_timeout = 0", &ServerConfig::serverTimeout, 5},
        {"server_timeout = 121", &ServerConfig::serverTimeout, 120},
        {"login_cache_timeout = 29", &ServerConfig::loginCacheTimeout, 30},
        {"login_cache_timeout = 43201", &ServerConfig::loginCacheTimeout, 43200},
        {"client_timeout = 20\nclient_timeout = 40", &ServerConfig::clientTimeout, 40},
        {"client_timeout = 20\nclient_timeout =", &ServerConfig::clientTimeout, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        auto config = configFrom(row.line);
        EXPECT_EQ(((*config).*row.get)(), row.expected);
    }
}

TEST(ServerConfig, FlagsAreReadWithParseBoolAndKeptWhenUnreadable) {
    struct Row {
        std::string line;
        bool (ServerConfig::*get)() const;
        bool expected;
    };
    const Row rows[] = {
        {"anonymize = yes", &ServerConfig::anonymize, true},
        {"anonymize = maybe", &ServerConfig::anonymize, false},
        {"log = off", &ServerConfig::mainLog, false},
        {"log =", &ServerConfig::mainLog, true},
        {"http_log = 1", &ServerConfig::httpLog, true},
        {"crunch_log = on", &ServerConfig::crunchLog, true},
        {"crunch_log = on\ncrunch_log = 7", &ServerConfig::crunchLog, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        auto config = configFrom(row.line);
        EXPECT_EQ(((*config).*row.get)(), row.expected);
    }
}

TEST(ServerConfig, BindToAcceptsAPortAHostOrBoth) {
    struct Row {
        std::string line;
        std::string endpoint;
        bool error;
    };
    const Row rows[] = {
        {"", "*:8080", false},
        {"bind_to =", "*:8080", false},
        {"bind_to = 3128", "*:3128", false},
        {"bind_to = 03128", "*:8080", true},
        {"bind_to = 3128x", "*:8080", true},
        {"bind_to = 0", "*:8080", false},
        {"bind_to = 70000", "*:8080", true},
        {"bind_to = 192.168.1.5", "192.168.1.5:8080", false},
        {"bind_to = myhost", "myhost:8080", false},
        {"bind_to = myhost:0", "myhost:8080", false},
        {"bind_to = myhost:x", "myhost:8080", false},
        {"bind_to = 127.0.0.1:3128", "127.0.0.1:3128", false},
        {"bind_to = *:81", "*:81", false},
        {"bind_to = :81", ":81", false},
        {"bind_to = host:65536", "*:8080", true},
        {"bind_to = host:-1", "*:8080", true},
        {"bind_to = 3128\nbind_to = 127.0.0.1:81", "127.0.0.1:81", false},
        {"bind_to = 127.0.0.1:81\nbind_to = 03128", "*:8080", true},
        {"bind_to = [::1]:3128", "[::1]:3128", false},
        {"bind_to = [::]:8081", "[::]:8081", false},
        {"bind_to = [::1]", "[::1]:8080", false},
        {"bind_to = [::1]:0", "[::1]:8080", false},
        {"bind_to = [::1]:65536", "*:8080", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        LogCapture capture;
        auto config = configFrom(row.line);
        EXPECT_EQ(config->listenText(), row.endpoint);
        std::vector<std::string> errors = capture.messages(LogLevel::Error);
        if (row.error) {
            std::string value = row.line.substr(row.line.rfind('=') + 2);
            EXPECT_EQ(errors, std::vector<std::string>{"Incorrect bind_to value: " + value});
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(ServerConfig, TunnelPortsCollectPortsFromEveryLine) {
    struct Row {
        std::string lines;
        bool all;
        std::vector<int> ports;
        std::string text;
    };
    const Row rows[] = {
        {"tunnel_ports = 443; 563, 99999", false, {443, 563}, "443,563"},
        {"tunnel_ports = ALL", true, {}, "*"},
        {"tunnel_port = *", true, {}, "*"},
        {"tunnel_ports = x", false, {0}, "0"},
        {"tunnel_ports = 443\ntunnel_port = 22, 443", false, {22, 443}, "22,443"},
        {"tunnel_ports = ,;, -1 ;65535", false, {65535}, "65535"},
        {"tunnel_ports = 563, all, 443", true, {443, 563}, "*,443,563"},
        {"tunnel_ports =", false, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        auto config = configFrom(row.lines);
        EXPECT_EQ(config->allTunnelPorts(), row.all);
        EXPECT_EQ(std::vector<int>(config->tunnelPorts().begin(), config->tunnelPorts().end()),
                  row.ports);
        EXPECT_EQ(config->tunnelPortsText(), row.text);
    }
}

TEST(ServerConfig, RelativePathsAreJoinedToTheirBase) {
    struct Row {
        std::string lines;
        const std::string& (ServerConfig::*get)() const;
        std::string path;
    };
    const Row rows[] = {
        {"log_dir = D:\\logs", &ServerConfig::logDirectory, "D:\\logs"},
        {"log_dir = \\\\server\\logs", &ServerConfig::logDirectory, "\\\\server\\logs"},
        {"log_dir = /var/log/zelk", &ServerConfig::logDirectory, "/var/log/zelk"},
        {"log_dir = mylogs", &ServerConfig::logDirectory, kBase + "/mylogs"},
        {"log_dir =", &ServerConfig::logDirectory, kBase + "/logs"},
        {"data_dir = d", &ServerConfig::dataDirectory, kBase + "/d"},
        {"report_dir = r", &ServerConfig::reportDirectory, kBase + "/r"},
        {"http_root_dir = www", &ServerConfig::httpRootDirectory, kBase + "/www"},
        {"config_dir = conf", &ServerConfig::configDirectory, kBase + "/conf"},
        {"config_dir = conf", &ServerConfig::filterFile, kBase + "/filters.cfg"},
        {"config_dir = conf\nfilter_file = f.cfg", &ServerConfig::filterFile,
         kBase + "/conf/f.cfg"},
        {"filter_file = f.cfg\nconfig_dir = conf", &ServerConfig::filterFile, kBase + "/f.cfg"},
        {"config_dir = conf\nproxy_file = /etc/p.cfg", &ServerConfig::proxyFile, "/etc/p.cfg"},
        {"config_dir = /etc/zelk\nwhitelist_file = w.cfg", &ServerConfig::whitelistFile,
         "/etc/zelk/w.cfg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        auto config = configFrom(row.lines);
        EXPECT_EQ(((*config).*row.get)(), row.path);
    }
}

TEST(ServerConfig, StatePathFollowsTheDataDirectory) {
    EXPECT_EQ(configFrom("data_dir = /srv/zelk")->stateFilePath(), "/srv/zelk/state");
}

TEST(ServerConfig, AccessListsKeepEntriesInLineOrderWithTheirKind) {
    auto config = configFrom(
        "client_ip_allow = 10.0.0.1 , 10.0.0.2-10.0.0.9,, \n"
        "client_ip_deny = *\n"
        "admin_ip_allow = 127.0.0.1\n"
        "client_ip_allow = 192.168.1.0/24\n"
        "admin_ip_deny =\n");
    EXPECT_EQ(config->clientAccess(), (std::vector<AccessEntry>{{true, "10.0.0.1"},
                                                                {true, "10.0.0.2-10.0.0.9"},
                                                                {false, "*"},
                                                                {true, "192.168.1.0/24"}}));
    EXPECT_EQ(config->adminAccess(), (std::vector<AccessEntry>{{true, "127.0.0.1"}}));
}

TEST(ServerConfig, UserLinesAddUpInOrder) {
    auto config = configFrom("user = alice:secret:a\nUSER = kiosk::0:192.168.1.20\n");
    EXPECT_EQ(config->users(),
              (std::vector<std::string>{"alice:secret:a", "kiosk::0:192.168.1.20"}));
}

TEST(ServerConfig, PseudoDomainIsLowerCased) {
    EXPECT_EQ(configFrom("pseudo_domain =  Zelk.Local ")->pseudoDomain(), "zelk.local");
}

TEST(ServerConfig, KeysAreRecognisedInAnyCaseAndCommentsAreSkipped) {
    LogCapture capture;
    auto config = configFrom(
        "LOG = off\r\nMax_Threads = 50\r\n# bind_to = 3128\r\n  ; client_timeout = 99\r\n"
        "no equals sign here\r\n\r\n");
    EXPECT_FALSE(config->mainLog());
    EXPECT_EQ(config->maxThreads(), 50);
    EXPECT_EQ(config->listenText(), "*:8080");
    EXPECT_EQ(config->clientTimeout(), 10);
    EXPECT_TRUE(capture.messages(LogLevel::Error).empty());
}

TEST(ServerConfig, UnknownKeysAreLoggedOncePerOccurrence) {
    LogCapture capture;
    auto config =
        configFrom("colour = red\nmax_thread = 50\nColour = blue\n= nameless\nmax_threads = 50\n");
    EXPECT_EQ(
        capture.messages(LogLevel::Error),
        (std::vector<std::string>{"Unknown parameter: colour", "Unknown parameter: max_thread",
                                  "Unknown parameter: colour", "Unknown parameter: "}));
    EXPECT_EQ(config->maxThreads(), 50);
}

TEST(ServerConfig, ResetForgetsEverythingReadBefore) {
    auto config = configFrom(
        "bind_to = 3128\nuser = a\nclient_ip_deny = *\ntunnel_ports = all, 443\n"
        "max_threads = 50\nlog = off\npseudo_domain = x\nconfig_dir = c\nfilter_file = f\n");
    config->reset();
    EXPECT_EQ(config->listenText(), "*:8080");
    EXPECT_TRUE(config->users().empty());
    EXPECT_TRUE(config->clientAccess().empty());
    EXPECT_FALSE(config->allTunnelPorts());
    EXPECT_TRUE(config->tunnelPorts().empty());
    EXPECT_EQ(config->maxThreads(), 256);
    EXPECT_TRUE(config->mainLog());
    EXPECT_EQ(config->pseudoDomain(), "");
    EXPECT_EQ(config->configDirectory(), kBase);
    EXPECT_EQ(config->filterFile(), kBase + "/filters.cfg");
}

TEST(ServerConfig, ToggleSettingsKeepTheCurrentFlagsAsDefaults) {
    struct Row {
        std::string text;
        bool filtering;
        bool forwarding;
    };
    const Row rows[] = {
        {"filtering = 0\r\nforwarding = 1\r\n", false, true},
        {"# filtering = 0\r\nforwarding = no\r\n", true, false},
        {"filtering = maybe\r\nother = 0\r\n", true, true},
        {"", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ServerConfig config(kBase, "zelk.cfg");
        StringStream source(row.text);
        config.readToggleSettings(source);
        EXPECT_EQ(config.filtering(), row.filtering);
        EXPECT_EQ(config.forwarding(), row.forwarding);
    }
}

TEST(ServerConfig, DumpSettingsWritesTheNineteenLinesAtDebug) {
    auto config = configFrom(
        "bind_to = 127.0.0.1:3128\ntunnel_ports = 563, all, 443\ntunnel_timeout = 60\n"
        "http_log = on\nlogin_cache_timeout = 600\n");
    StringStream toggle("forwarding = 0");
    config->readToggleSettings(toggle);
    LogCapture capture;
    config->dumpSettings();
    const std::vector<std::string> expected = {
        "Version: 1.3.0",
        "Listening for requests on: 127.0.0.1:3128",
        "Redirect to self address: " + config->selfAddress(),
        "Filtering: enabled",
        "Forwarding: disabled",
        "Tunneling ports: *,443,563",
        "Tunnelling timeout: 60 sec",
        "Current directory: " + platform::currentDirectory(),
        "Config file: " + kBase + "/zelk.cfg",
        "Filters config file: " + kBase + "/filters.cfg",
        "Proxy config file: " + kBase + "/proxies.cfg",
        "Whitelist file: " + kBase + "/whitelist.cfg",
        "Log directory: " + kBase + "/logs",
        "Data directory: " + kBase + "/data",
        "HTTP root directory: " + kBase + "/httproot",
        "Report template directory: " + kBase + "/templates",
        "HTTP headers log: enabled",
        "Crunch log: disabled",
        "Login cache timeout: 600 sec",
    };
    EXPECT_EQ(capture.messages(LogLevel::Debug), expected);
    EXPECT_EQ(capture.records().size(), expected.size());
}

TEST(ServerConfig, ApplyPublishesTheSettingsForTheRequestPath) {
    auto config = configFrom(
        "anonymize = on\nclient_timeout = 20\nserver_timeout = 40\ntunnel_timeout = 90\n"
        "max_threads = 7\ntunnel_ports = 443\nreport_dir = /r\n");
    StringStream toggle("filtering = 0\nforwarding = 0");
    config->readToggleSettings(toggle);
    LogCapture capture;
    config->apply();
    EXPECT_EQ(capture.messages(LogLevel::Debug), std::vector<std::string>{"Applying parameters"});
    ProxySettings& settings = proxySettings();
    EXPECT_TRUE(settings.anonymize);
    EXPECT_EQ(settings.clientTimeout, 20);
    EXPECT_EQ(settings.serverTimeout, 40);
    EXPECT_EQ(settings.tunnelTimeout, 90);
    EXPECT_EQ(settings.maxThreads, 7);
    EXPECT_FALSE(settings.filtering);
    EXPECT_FALSE(settings.forwarding);
    EXPECT_TRUE(settings.tunnelPorts()->allows(443));
    EXPECT_FALSE(settings.tunnelPorts()->allows(22));
    EXPECT_EQ(settings.reportDirectory(), "/r");

    configFrom("")->apply();  // leave the defaults behind for other tests
}

TEST(ServerConfig, ApplyPublishesTheAccessListsAndUsersAndEmptiesTheLoginCache) {
    auto config = configFrom(
        "client_ip_deny = 10.0.0.5\nclient_ip_allow = 10.0.0.0/8, bad/99\n"
        "admin_ip_allow = *\nadmin_ip_deny = 10.0.0.7\n"
        "user = alice:secret\nuser = :nobody\nuser = Root:toor:a\n"
        "login_cache_timeout = 45\n");
    ProxySettings& settings = proxySettings();
    std::shared_ptr<const IpAccessList> oldClients = settings.clientAccess();
    settings.loginCache().add("earlier", "10.0.0.1");
    LogCapture capture;
    config->apply();

    // Snapshots held by a handler stay as they were.
    EXPECT_TRUE(oldClients->empty());
    const std::vector<IpAccessList::Entry>& clients = settings.clientAccess()->entries();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_FALSE(clients[0].allow);
    EXPECT_EQ(clients[0].range, IpRange(0x0A000005u, 0x0A000005u));
    EXPECT_TRUE(clients[1].allow);
    EXPECT_EQ(clients[1].range, IpRange(0x0A000000u, 0x0AFFFFFFu));
    EXPECT_EQ(capture.messages(LogLevel::Warning),
              std::vector<std::string>{"Ignoring incorrect address range bad/99"});
    const std::vector<IpAccessList::Entry>& admins = settings.adminAccess()->entries();
    ASSERT_EQ(admins.size(), 2u);
    EXPECT_EQ(admins[0].range, IpAccessList::kEveryAddress);
    EXPECT_FALSE(admins[1].allow);

    std::shared_ptr<UserList> users = settings.users();
    ASSERT_EQ(users->entries().size(), 2u);
    EXPECT_TRUE(users->check("alice", "secret", false));
    EXPECT_TRUE(users->check("root", "toor", true));

    EXPECT_EQ(settings.loginCache().size(), 0u);
    settings.loginCache().add("alice", "10.0.0.2");
    EXPECT_TRUE(settings.loginCache().isValid("alice"));

    configFrom("")->apply();
    EXPECT_TRUE(settings.clientAccess()->empty());
    EXPECT_TRUE(settings.users()->isEmpty());
    EXPECT_EQ(settings.loginCache().size(), 0u);
}

TEST(ServerConfig, LoadReadsTheFilesAndPreparesTheDirectories) {
    test::TempDirectory dir;
    dir.write("zelk.cfg", "bind_to = 127.0.0.1:3128\r\nuser = a\r\nlog = off\r\ncolour = red");
    dir.write("toggle.cfg", "filtering = 0\r\n");
    dir.write("filters.cfg", "");
    LogCapture capture;
    ServerConfig config(dir.root(), dir.path("zelk.cfg"));
    config.requestReload();
    config.load();

    EXPECT_EQ(capture.messages(LogLevel::Error),
              std::vector<std::string>{"Unknown parameter: colour"});
    EXPECT_EQ(config.listenText(), "127.0.0.1:3128");
    EXPECT_EQ(config.selfAddress(), "127.0.0.1:3128");
    EXPECT_EQ(config.users(), std::vector<std::string>{"a"});
    EXPECT_FALSE(config.filtering());
    EXPECT_TRUE(config.forwarding());
    EXPECT_TRUE(directoryExists(dir.path("logs")));
    EXPECT_TRUE(directoryExists(dir.path("data")));
    EXPECT_EQ(config.fileTimes().config, lastWriteTime(dir.path("zelk.cfg")));
    EXPECT_EQ(config.fileTimes().toggle, lastWriteTime(dir.path("toggle.cfg")));
    EXPECT_EQ(config.fileTimes().filters, lastWriteTime(dir.path("filters.cfg")));
    EXPECT_GT(config.fileTimes().filters, 0);
    EXPECT_EQ(config.fileTimes().whitelist, -1);
    EXPECT_FALSE(config.reloadRequested());

    auto published = proxySettings().addresses();
    EXPECT_EQ(published->listen.toString(), "127.0.0.1:3128");
    EXPECT_EQ(published->selfAddress, "127.0.0.1:3128");
    EXPECT_EQ(published->httpRootDirectory, dir.path("httproot"));
}

TEST(ServerConfig, SelfAddressOfAnIpv6ListenerIsItsEndpointOrTheFirstLocalAddress) {
    test::TempDirectory dir;
    ServerConfig config(dir.root(), dir.path("zelk.cfg"));
    dir.write("zelk.cfg", "bind_to = [::1]:3128\nlog = off\n");
    config.load();
    EXPECT_EQ(config.selfAddress(), "[::1]:3128");
    // The wildcard of either family is no address to come back to.
    dir.write("zelk.cfg", "bind_to = [::]:3128\nlog = off\n");
    config.load();
    EXPECT_EQ(config.selfAddress(), Endpoint(firstLocalAddress().toString(), 3128).toString());
}

TEST(ServerConfig, ReloadStartsAgainFromTheDefaults) {
    test::TempDirectory dir;
    dir.write("zelk.cfg", "bind_to = 3128\nuser = a\ntunnel_ports = 443\nlog = off\n");
    ServerConfig config(dir.root(), dir.path("zelk.cfg"));
    config.load();
    EXPECT_EQ(config.listenText(), "*:3128");
    EXPECT_EQ(config.selfAddress(), firstLocalAddress().toString() + ":3128");
    dir.write("zelk.cfg", "user = b\nlog = off\n");
    config.load();
    EXPECT_EQ(config.listenText(), "*:8080");
    EXPECT_EQ(config.users(), std::vector<std::string>{"b"});
    EXPECT_TRUE(config.tunnelPorts().empty());
    std::remove(dir.path("zelk.cfg").c_str());
    config.load();  // a vanished file leaves every default
    EXPECT_TRUE(config.users().empty());
    EXPECT_TRUE(config.mainLog());
}

TEST(ServerConfig, SaveToggleFileWritesThePublishedSwitches) {
    test::TempDirectory dir;
    ServerConfig config(dir.root(), dir.path("zelk.cfg"));
    proxySettings().filtering = false;
    proxySettings().forwarding = true;
    LogCapture capture;
    EXPECT_TRUE(config.saveToggleFile());
    proxySettings().filtering = true;
    EXPECT_EQ(dir.read("toggle.cfg"), "filtering = 0\r\nforwarding = 1\r\n");
    EXPECT_FALSE(config.filtering());
    EXPECT_EQ(config.fileTimes().toggle, lastWriteTime(dir.path("toggle.cfg")));
    EXPECT_EQ(capture.messages(LogLevel::Debug),
              std::vector<std::string>{"Saving " + dir.path("toggle.cfg")});

    ServerConfig lost(dir.root(), dir.path("gone/zelk.cfg"));
    EXPECT_FALSE(lost.saveToggleFile());
    EXPECT_EQ(capture.messages(LogLevel::Error),
              std::vector<std::string>{"Error writing to " + dir.path("gone/toggle.cfg")});
}

TEST(ServerConfig, ShippedConfigurationReadsWithoutComplaint) {
    LogCapture capture;
    ServerConfig config(kBase, std::string(ZELK_SOURCE_DIR) + "/zelk.cfg");
    RecordFileInput input;
    ASSERT_TRUE(input.open(config.configPath()));
    config.readSettings(input.stream());
    EXPECT_TRUE(capture.messages(LogLevel::Error).empty());
    EXPECT_EQ(config.listenText(), "127.0.0.1:8080");
    EXPECT_EQ(config.adminAccess(), (std::vector<AccessEntry>{{true, "127.0.0.1"}, {false, "*"}}));
    EXPECT_EQ(config.tunnelPortsText(), "443,563");
    EXPECT_TRUE(config.users().empty());
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST(ServerConfig, HttpsInspectionKeysAreReadAndOffByDefault) {
    auto defaults = configFrom("");
    EXPECT_FALSE(defaults->httpsInspection());
    EXPECT_TRUE(defaults->httpsBypass().empty());
    EXPECT_EQ(defaults->httpsTrustFile(), "");

    auto config = configFrom(
        "https_inspection = yes\nhttps_bypass = bank.test; *.pinned.test ,,\n"
        "https_bypass = other.test\nhttps_trust_file = company.pem\n");
    EXPECT_TRUE(config->httpsInspection());
    EXPECT_EQ(config->httpsBypass(),
              (std::vector<std::string>{"bank.test", "*.pinned.test", "other.test"}));
    EXPECT_EQ(config->httpsTrustFile(), kBase + "/company.pem");
    EXPECT_EQ(configFrom("https_trust_file = /etc/ca.pem\nhttps_trust_file =\n")->httpsTrustFile(),
              "");
}

TEST(ServerConfig, ApplyWithInspectionMakesTheAuthorityOnceAndPublishesIt) {
    if (!tls::tlsAvailable()) GTEST_SKIP() << "this build has no TLS library";
    test::TempDirectory directory;
    auto config = configFrom("https_inspection = true\ndata_dir = " + directory.path("data") +
                             "\nhttps_bypass = bank.test\n");
    LogCapture capture;
    config->apply();
    auto inspection = proxySettings().inspection();
    ASSERT_NE(inspection, nullptr);
    EXPECT_NE(inspection->caCertificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_TRUE(inspection->bypassed(Url("https://bank.test:443/")));
    EXPECT_FALSE(inspection->bypassed(Url("https://shop.test:443/")));
    EXPECT_TRUE(fileExists(directory.path("data/zelk-ca.key")));
    EXPECT_EQ(capture.messages(LogLevel::Info),
              std::vector<std::string>{"Created the certificate authority " +
                                       directory.path("data/zelk-ca.pem")});
    // Read back at the next load, not made again.
    std::string made = directory.read("data/zelk-ca.pem");
    config->apply();
    EXPECT_EQ(directory.read("data/zelk-ca.pem"), made);
    EXPECT_EQ(proxySettings().inspection()->caCertificatePem, made);

    // A trust file that cannot be read leaves inspection off rather than half set up.
    configFrom("https_inspection = true\ndata_dir = " + directory.path("data") +
               "\nhttps_trust_file = /nonexistent/ca.pem\n")
        ->apply();
    EXPECT_EQ(proxySettings().inspection(), nullptr);

    configFrom("")->apply();
    EXPECT_EQ(proxySettings().inspection(), nullptr);
}

}  // namespace
}  // namespace zelk
