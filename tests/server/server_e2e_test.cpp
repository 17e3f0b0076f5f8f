// The server's life through the built executable in debug mode, seen in the main log on
// standard output and in the files: start-up, the state file, a reload after a hand edit,
// and a port already in use. Each test runs its own copy with
// a configuration, logs and data in a temporary directory and a loopback port.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "net/socket.h"
#include "runtime/ini_store.h"
#include "support/net/loopback_port.h"
#include "support/net/proxy_program.h"
#include "support/runtime/child_process.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::ProcessResult;

constexpr int kStartMs = 5000;
// One check interval, the settling pause and the draining, with room to spare.
constexpr int kReloadMs = 12000;

class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = program_.port();
        ASSERT_NE(port_, 0);
        program_.writeConfig();
    }

    bool start() { return program_.launch(); }
    bool waitUntilAccepting() { return program_.waitUntilListening(kStartMs); }
    // Interrupts the program as Ctrl+C would and expects it to end cleanly.
    ProcessResult interrupt() {
        EXPECT_TRUE(test::waitFor(
            [&] { return test::processCatchesSignal(program_.pid(), SIGINT); }, kStartMs));
        ProcessResult result = program_.stop(SIGINT, 15000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
        return result;
    }

    std::string stateFile() const { return program_.directory().read("data/state"); }
    static void expectLogged(const ProcessResult& result, const std::string& message) {
        EXPECT_NE(result.out.find(message), std::string::npos) << "missing: " << message << "\n"
                                                               << result.out;
    }

    test::ProxyProgram program_;
    int port_ = 0;
};

TEST_F(ServerProgram, CleanStopLeavesTheStateOfAStopAndTheStartUpInTheLog) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilAccepting());
    ProcessResult result = interrupt();
    const std::regex state(
        "filters_checksum=1\r\npid=\r\nstopped=\\d{4}-\\d\\d-\\d\\d [ \\d]\\d:\\d\\d:\\d\\d\r\n");
    EXPECT_TRUE(std::regex_match(stateFile(), state)) << stateFile();
    EXPECT_EQ(result.err, "");
    // Debug mode is verbose: the settings dump is on standard output in the line format
    // (date and time, thread id, label, message).
    const std::regex line(
        "\\d{4}-\\d\\d-\\d\\d [ \\d]\\d:\\d\\d:\\d\\d \\d+ [A-Za-z]+: Version: 1\\.3\\.0\r?\n");
    EXPECT_TRUE(std::regex_search(result.out, line)) << result.out;
    for (const std::string& message :
         {std::string("Listening for requests on: 127.0.0.1:") + std::to_string(port_),
          std::string("Listener thread started"), std::string("Starting config watcher"),
          std::string("Binding to 127.0.0.1:") + std::to_string(port_),
          std::string("Termination requested"), std::string("Saving state"),
          std::string("Listener thread finished")}) {
        expectLogged(result, message);
    }
}

TEST_F(ServerProgram, EndpointInUseIsReportedAndTheProxyEnds) {
    ListeningSocket other;
    ASSERT_TRUE(other.listen(Endpoint("127.0.0.1", port_)));
    ASSERT_TRUE(start());
    // Nobody stops it: it ends by itself, with status 0.
    ProcessResult result = program_.wait(kStartMs);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    expectLogged(result, "Failed to bind to 127.0.0.1:" + std::to_string(port_) + ": ");
    expectLogged(result, "Listener thread finished");
}

TEST_F(ServerProgram, KilledRunIsReportedAtTheNextStart) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilAccepting());
    const int pid = program_.pid();
    ASSERT_TRUE(program_.sendSignal(SIGKILL));
    EXPECT_EQ(program_.wait(kStartMs).signal, SIGKILL);
    EXPECT_NE(stateFile().find("pid=" + std::to_string(pid) + "\r\n"), std::string::npos)
        << stateFile();

    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilAccepting());
    ProcessResult result = interrupt();
    expectLogged(result, "Previous run terminated abnormally");
    EXPECT_NE(stateFile().find("pid=\r\n"), std::string::npos) << stateFile();
}

TEST_F(ServerProgram, ToggleFileIsReadAtEveryStart) {
    program_.directory().write(
        "toggle.cfg", "# switched off on the toggle page\r\nfiltering = 0\r\nforwarding = 1\r\n");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilAccepting());
    ProcessResult result = interrupt();
    // Filtering off is the 0 of the filters checksum.
    EXPECT_EQ(stateFile().rfind("filters_checksum=0\r\n", 0), 0u) << stateFile();
    expectLogged(result, "Filtering: disabled");
    expectLogged(result, "Forwarding: enabled");
}

TEST_F(ServerProgram, HandEditedConfigurationIsReloadedInTheSameProcess) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilAccepting());

    const int newPort = test::unusedLoopbackPort();
    ASSERT_NE(newPort, 0);
    auto before = std::filesystem::last_write_time(program_.configPath());
    program_.setPort(newPort);
    program_.writeConfig("bind_too = 3128\r\n");
    // Modification times have one-second resolution: make the edit visible at once.
    std::filesystem::last_write_time(program_.configPath(), before + std::chrono::seconds(2));

    // The main log shows when the new period listens. Probing the ports instead would be
    // misleading both ways: a free port found by a test running beside this one may accept
    // before ours has moved there, and every probe is a connection that the reload waits
    // to see finished.
    const std::string listening = "Listening for requests on: 127.0.0.1:" + std::to_string(newPort);
    EXPECT_TRUE(test::waitFor(
        [&] {
            std::string text = program_.logText();
            return text.find(listening) != std::string::npos &&
                   text.find("Binding to 127.0.0.1:" + std::to_string(newPort)) !=
                       std::string::npos;
        },
        kReloadMs));
    EXPECT_TRUE(test::waitFor([newPort] { return test::loopbackPortAccepts(newPort); }, kStartMs));
    EXPECT_FALSE(test::loopbackPortAccepts(port_));
    EXPECT_TRUE(test::processIsAlive(program_.pid()));
    ProcessResult result = interrupt();
    expectLogged(result, "File " + program_.configPath() + " modified by user");
    expectLogged(result, "Reloading server configuration");
    expectLogged(result, "Listening for requests on: 127.0.0.1:" + std::to_string(newPort));
    // Misspelt keys show after a reload, when the main log is already in place.
    expectLogged(result, "Unknown parameter: bind_too");
    // The period after the reload found the clean record of the one before it.
    EXPECT_EQ(result.out.find("Previous run terminated abnormally"), std::string::npos);
}

TEST_F(ServerProgram, AClientThatTricklesItsRequestHeadIsDroppedAfterTheClientTimeout) {
    program_.writeConfig("client_timeout = 5\r\n");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilAccepting());
    ConnectedSocket client;
    ASSERT_TRUE(client.connect(program_.endpoint()));
    // A byte every half second: each read is far within the time-out, the head never is.
    const std::string head =
        "GET http://127.0.0.1:1/ HTTP/1.1\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
    client.setReceiveTimeout(500);
    auto started = std::chrono::steady_clock::now();
    bool dropped = false;
    for (char byte : head) {
        if (!client.writeAll(&byte, 1)) {
            dropped = true;
            break;
        }
        char answer;
        if (client.read(&answer, 1) == 0 && client.error() == 0) {
            dropped = true;
            break;
        }
    }
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_TRUE(dropped) << "the whole head went in over " << seconds << " s";
    EXPECT_LT(seconds, 12);
}

}  // namespace
}  // namespace zelk
