#include "support/net/proxy_program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "net/socket.h"
#include "support/net/loopback_port.h"
#include "support/runtime/wait_for.h"

namespace zelk::test {

const std::string& programPath() {
    static const std::string path = std::filesystem::weakly_canonical(ZELK_BINARY).string();
    return path;
}

ProxyProgram::ProxyProgram(std::string configName)
    : configName_(std::move(configName)),
      serviceDirectory_(directory_.path("services")),
      port_(unusedLoopbackPort()) {
    EXPECT_NE(port_, 0) << "no loopback port to be had";
}

ProxyProgram::~ProxyProgram() {
    if (process_.pid() <= 0) return;
    ProcessResult result = stop();
    EXPECT_FALSE(result.timedOut) << "the proxy did not stop";
}

void ProxyProgram::writeConfig(const std::string& config) const {
    std::filesystem::create_directories(std::filesystem::path(configPath()).parent_path());
    std::filesystem::create_directories(directory_.path("httproot"));
    // The program makes its own directory the current one: every path here is absolute.
    // The logs and data directories are left for the program to create.
    directory_.write(configName_, "bind_to = " + Endpoint(listenHost_, port_).toString() +
                                      "\r\nlog_dir = " + directory_.path("logs") +
                                      "\r\ndata_dir = " + directory_.path("data") +
                                      "\r\nhttp_root_dir = " + directory_.path("httproot") +
                                      "\r\nconfig_dir = " + directory_.root() +
                                      // The files' defaults lie beside the program; these
                                      // names follow config_dir, so they are taken from it.
                                      "\r\nfilter_file = filters.cfg\r\nproxy_file = proxies.cfg"
                                      "\r\nwhitelist_file = whitelist.cfg\r\n" +
                                      config);
}

bool ProxyProgram::start(const std::string& config, const std::string& host,
                         const std::vector<std::string>& wrapper) {
    listenHost_ = host;
    host_ = host == "[::]" ? "[::1]" : host;
    writeConfig(config);
    return launch(wrapper) && waitUntilListening();
}

bool ProxyProgram::launch(const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {programPath(), "-d", "-c", configPath()});
    return process_.start(argv, processOptions());
}

bool ProxyProgram::waitUntilListening(int timeoutMs) const {
    if (port_ == 0) return false;
    if (host_ == "127.0.0.1") {
        return waitFor([this] { return loopbackPortAccepts(port_); }, timeoutMs);
    }
    return waitFor(
        [this] {
            ConnectedSocket probe;
            return probe.connect(endpoint());
        },
        timeoutMs);
}

ProcessResult ProxyProgram::stop(int signo, int timeoutMs) {
    const int pid = process_.pid();
    // A signal that arrives before the handler is in place ends the program the hard way.
    waitFor([&] { return processCatchesSignal(pid, signo) || !processIsAlive(pid); }, timeoutMs);
    process_.sendSignal(signo);
    return process_.wait(timeoutMs);
}

ProcessResult ProxyProgram::wait(int timeoutMs) { return process_.wait(timeoutMs); }

ProcessOptions ProxyProgram::processOptions() const {
    ProcessOptions options;
    options.setEnvironment = {{"ZELK_SERVICE_DIR", serviceDirectory_}};
    // Set only in the processes the service manager starts.
    options.unsetEnvironment = {"ZELK_SERVICE_START"};
    return options;
}

ProcessResult ProxyProgram::run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), programPath());
    return runProcess(arguments, processOptions());
}

bool ProxyProgram::waitForLog(std::string_view text, int timeoutMs) const {
    return waitFor([&] { return logText().find(text) != std::string::npos; }, timeoutMs);
}

}  // namespace zelk::test
