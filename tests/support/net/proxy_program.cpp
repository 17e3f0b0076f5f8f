#include "support/net/proxy_program.h"

#include <signal.h>

#include <filesystem>

#include "support/net/loopback_port.h"
#include "support/runtime/wait_for.h"

namespace zelk::test {

bool ProxyProgram::start(const std::string& config) {
    port_ = unusedLoopbackPort();
    if (port_ == 0) return false;
    for (const char* name : {"logs", "data", "httproot"}) {
        std::filesystem::create_directory(directory_.path(name));
    }
    // The program makes its own directory the current one: every path here is absolute.
    directory_.write("zelk.cfg", "bind_to = 127.0.0.1:" + std::to_string(port_) +
                                     "\r\nlog_dir = " + directory_.path("logs") +
                                     "\r\ndata_dir = " + directory_.path("data") +
                                     "\r\nhttp_root_dir = " + directory_.path("httproot") +
                                     "\r\nconfig_dir = " + directory_.root() + "\r\n" + config);
    if (!process_.start({ZELK_BINARY, "-d", "-c", directory_.path("zelk.cfg")})) return false;
    started_ = true;
    return waitFor([this] { return loopbackPortAccepts(port_); }, 10000);
}

ProxyProgram::~ProxyProgram() {
    if (!started_) return;
    process_.sendSignal(SIGTERM);
    ProcessResult result = process_.wait(10000);
    EXPECT_FALSE(result.timedOut) << "the proxy did not stop";
}

bool ProxyProgram::waitForLog(std::string_view text, int timeoutMs) const {
    return waitFor([&] { return logText().find(text) != std::string::npos; }, timeoutMs);
}

}  // namespace zelk::test
