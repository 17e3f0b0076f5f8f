#pragma once
// The built proxy as a child process of an end-to-end test: a temporary directory holds a
// configuration of the test's own lines (besides a free loopback port to listen on, and
// the logs, data and HTTP root inside the directory); the program runs with -d, so that
// its Debug lines reach the main log too. start waits until it listens; destruction
// stops it with SIGTERM and waits for it. One test thread uses it.

#include <string>
#include <string_view>

#include "net/endpoint.h"
#include "support/runtime/child_process.h"
#include "support/runtime/temp_directory.h"

namespace zelk::test {

class ProxyProgram {
public:
    ProxyProgram() = default;
    ~ProxyProgram();
    ProxyProgram(const ProxyProgram&) = delete;
    ProxyProgram& operator=(const ProxyProgram&) = delete;

    // Writes the configuration (config holds whole lines, each ended by "\r\n") and starts
    // the program; false when it does not listen within a few seconds.
    [[nodiscard]] bool start(const std::string& config = {});

    Endpoint endpoint() const { return Endpoint("127.0.0.1", port_); }
    // "http://127.0.0.1:port", as curl's -x takes it.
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
    ChildProcess process_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace zelk::test
