#pragma once
// The built proxy as a child process of an end-to-end test: a temporary directory holds a
// configuration of the test's own lines (besides a free loopback port to listen on, and
// the logs, data and HTTP root inside the directory); the program runs with -d, so that
// its Debug lines reach the main log too. start waits until it listens; destruction
// stops it with SIGTERM and waits for it. One test thread uses it.

#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.h"
#include "support/process_runner_for_tests.h"
#include "support/temp_directory.h"

namespace zelk::testing {

class ProxyProgram {
public:
    ProxyProgram() = default;
    ~ProxyProgram();
    ProxyProgram(const ProxyProgram&) = delete;
    ProxyProgram& operator=(const ProxyProgram&) = delete;

    // Writes the configuration (config holds whole lines, each ended by "\r\n") and starts
    // the program; false when it does not listen within a few seconds. host is where it
    // listens and where clients reach it ("[::1]" for IPv6; "[::]" listens on every
    // address and is reached at [::1]). wrapper, when not empty, is a command that runs
    // the program: the program's own command line follows it.
    [[nodiscard]] bool start(const std::string& config = {}, const std::string& host = "127.0.0.1",
                             const std::vector<std::string>& wrapper = {});

    Endpoint endpoint() const { return Endpoint(host_, port_); }
    // "http://host:port", as curl's -x takes it.
    std::string proxyUrl() const { return "http://" + endpoint().toString(); }
    // The URL of one of the proxy's own pages.
    std::string url(const std::string& path) const { return proxyUrl() + path; }
    int pid() const { return process_.pid(); }

    const TempDirectory& directory() const { return directory_; }
    std::string logText() const { return directory_.read("logs/zelk.log"); }
    // Waits until the main log holds text; false after timeoutMs.
    bool waitForLog(std::string_view text, int timeoutMs = 5000) const;

private:
    TempDirectory directory_;
    test::ChildProcess process_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    bool started_ = false;
};

}  // namespace zelk::testing
