#include "support/proxy_program.h"

#include <signal.h>

#include <filesystem>

#include "support/loopback_port.h"

namespace zelk::testing {

bool ProxyProgram::start(const std::string& config, const std::string& host,
                         const std::vector<std::string>& wrapper) {
    host_ = host == "[::]" ? "[::1]" : host;
    port_ = test::unusedLoopbackPort();
    if (port_ == 0) return false;
    for (const char* name : {"logs", "data", "httproot"}) {
        std::filesystem::create_directory(directory_.path(name));
    }
    // The program makes its own directory the current one: every path here is absolute.
    directory_.write("zelk.cfg", "bind_to = " + Endpoint(host, port_).toString() +
                                     "\r\nlog_dir = " + directory_.path("logs") +
                                     "\r\ndata_dir = " + directory_.path("data") +
                                     "\r\nhttp_root_dir = " + directory_.path("httproot") +
                                     "\r\nconfig_dir = " + directory_.root() + "\r\n" + config);
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {ZELK_BINARY, "-d", "-c", directory_.path("zelk.cfg")});
    if (!process_.start(argv)) return false;
    started_ = true;
    return test::waitFor(
        [this] {
            ConnectedSocket probe;
            return probe.connect(endpoint());
        },
        10000);
}

ProxyProgram::~ProxyProgram() {
    if (!started_) return;
    process_.sendSignal(SIGTERM);
    test::ProcessResult result = process_.wait(10000);
    EXPECT_FALSE(result.timedOut) << "the proxy did not stop";
}

bool ProxyProgram::waitForLog(std::string_view text, int timeoutMs) const {
    return test::waitFor([&] { return logText().find(text) != std::string::npos; }, timeoutMs);
}

}  // namespace zelk::testing
