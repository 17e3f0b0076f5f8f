#pragma once
// The built program as a child process of an end-to-end test, with all it reads and writes
// in a temporary directory of its own: the configuration (a free loopback port to listen on;
// the logs, data, configuration files and HTTP root inside the directory; then the test's
// own lines) and the service registry (ZELK_SERVICE_DIR, "services" inside the directory),
// so that nothing outside the test is seen or changed. It runs in debug mode (-d), which
// also sends its Debug lines to the main log. Destruction stops a program still running
// and waits for it. One test thread uses it.

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.h"
#include "support/runtime/child_process.h"
#include "support/runtime/temp_directory.h"

namespace zelk::test {

// The built program, as the program reports its own path (and a service records it):
// absolute and without symbolic links.
const std::string& programPath();

class ProxyProgram {
public:
    // configName: where the configuration file goes, relative to the directory.
    explicit ProxyProgram(std::string configName = "zelk.cfg");
    ~ProxyProgram();
    ProxyProgram(const ProxyProgram&) = delete;
    ProxyProgram& operator=(const ProxyProgram&) = delete;

    // Writes the configuration file: the lines that keep the program on its port and inside
    // the directory, then config (whole lines, each ended by "\r\n").
    void writeConfig(const std::string& config = {}) const;
    // Writes the configuration and starts the program; false when it does not listen
    // within ten seconds. host is where it listens and where clients reach it ("[::1]" for
    // IPv6; "[::]" listens on every address and is reached at [::1]). wrapper, when not
    // empty, is a command that runs the program: the program's own command line follows it.
    [[nodiscard]] bool start(const std::string& config = {}, const std::string& host = "127.0.0.1",
                             const std::vector<std::string>& wrapper = {});
    // Starts the program on the configuration file as it stands, without waiting.
    [[nodiscard]] bool launch(const std::vector<std::string>& wrapper = {});
    // Waits until a connection to the port is accepted; false after timeoutMs.
    [[nodiscard]] bool waitUntilListening(int timeoutMs = 10000) const;
    // Stops the program as a console control signal does: waits until it catches signo (its
    // handler is in place), sends it and waits for the end. The output comes back whole.
    ProcessResult stop(int signo = SIGTERM, int timeoutMs = 10000);
    // Waits until the program ends by itself; kills it when timeoutMs passes first.
    ProcessResult wait(int timeoutMs);
    bool sendSignal(int signo) const { return process_.sendSignal(signo); }
    int pid() const { return process_.pid(); }

    // The environment every run of the program gets.
    ProcessOptions processOptions() const;
    // Runs the program with these arguments (and nothing else) to its end, for the options
    // that do not serve.
    ProcessResult run(std::vector<std::string> arguments) const;

    // The port written into later configurations; a free one at first.
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }
    Endpoint endpoint() const { return Endpoint(host_, port_); }
    // "http://host:port", as curl's -x takes it.
    std::string proxyUrl() const { return "http://" + endpoint().toString(); }
    // The URL of one of the proxy's own pages.
    std::string url(const std::string& path) const { return proxyUrl() + path; }

    const TempDirectory& directory() const { return directory_; }
    std::string configPath() const { return directory_.path(configName_); }
    const std::string& serviceDirectory() const { return serviceDirectory_; }
    // Another program's registry instead of this one's own, to run beside its service.
    void setServiceDirectory(std::string path) { serviceDirectory_ = std::move(path); }

    std::string logText() const { return directory_.read("logs/zelk.log"); }
    // Waits until the main log holds text; false after timeoutMs.
    bool waitForLog(std::string_view text, int timeoutMs = 5000) const;

private:
    TempDirectory directory_;
    std::string configName_;
    std::string serviceDirectory_;
    ChildProcess process_;
    std::string listenHost_ = "127.0.0.1";
    std::string host_ = "127.0.0.1";
    int port_ = 0;
};

}  // namespace zelk::test
