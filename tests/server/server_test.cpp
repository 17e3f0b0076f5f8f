#include "server/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "runtime/string_stream.h"
#include "support/net/loopback_port.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::LogCapture;

// Holds a handler slot until the test lets it go.
class StuckHandler : public HandlerThread {
public:
    StuckHandler() : HandlerThread("Stuck handler") {}
    void run() override {}
};

ServerTiming quickTiming() {
    ServerTiming timing;
    timing.slotWaitMs = 5;
    timing.overloadPauseMs = 5;
    timing.handlerGraceMs = 2000;
    timing.watcherSettleMs = 0;
    return timing;
}

// One serving period of a server configured for a temporary directory, run on its own
// thread.
class ServerTest : public ::testing::Test {
protected:
    void start(const std::string& settings = {}, ServerTiming timing = quickTiming()) {
        port_ = test::unusedLoopbackPort();
        ASSERT_NE(port_, 0);
        std::filesystem::create_directory(directory_.path("data"));
        server_ =
            std::make_unique<Server>(directory_.root(), directory_.path("zelk.cfg"), false, timing);
        StringStream source("bind_to = 127.0.0.1:" + std::to_string(port_) + "\n" +
                            "data_dir = " + directory_.path("data") + "\n" +
                            "log_dir = " + directory_.path("logs") + "\n" + settings);
        server_->config().readSettings(source);
        period_ = std::thread([this] {
            server_->servingPeriod();
            ended_ = true;
        });
    }
    bool waitUntilListening() {
        return test::waitFor([this] { return server_->listeningEndpoint().port == port_; }, 5000);
    }
    void TearDown() override {
        if (period_.joinable()) {
            server_->stop();
            period_.join();
        }
    }
    bool ended() const { return ended_; }
    void join() { period_.join(); }

    // Connects a client and waits until the proxy closes the connection; true when it was
    // closed without a byte sent.
    bool closedUnanswered() const {
        ConnectedSocket client;
        if (!client.connect(Endpoint("127.0.0.1", port_))) return false;
        client.setReceiveTimeout(5000);
        char byte;
        return client.read(&byte, 1) == 0 && client.error() == 0;
    }
    // Connects a client, sends a request that no server can serve and waits until the
    // proxy closes the connection; true when a request handler answered it (with 400).
    bool answeredByHandler() const {
        ConnectedSocket client;
        if (!client.connect(Endpoint("127.0.0.1", port_))) return false;
        client.setReceiveTimeout(5000);
        if (!client.writeString("GET /nowhere HTTP/1.0\r\n\r\n")) return false;
        std::string answer;
        char buffer[256];
        for (int n; (n = client.read(buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
        return client.error() == 0 && answer.rfind("HTTP/1.1 400 ", 0) == 0;
    }

    test::TempDirectory directory_;
    int port_ = 0;
    std::unique_ptr<Server> server_;
    std::thread period_;
    std::atomic<bool> ended_{false};
};

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST_F(ServerTest, PeriodStartsAndStopsTheComponentsInOrder) {
    LogCapture capture;
    start();
    ASSERT_TRUE(waitUntilListening());
    server_->stop();
    join();
    const std::string data = directory_.path("data");
    const std::vector<std::string> expected = {
        "Login cache timeout: 3600 sec",  // the last line of the settings dump
        "Applying parameters",
        "HTTP log disabled",
        "Crunch log disabled",
        "Initializing traffic logger, directory " + data,
        "Loading proxy manager configuration from " + directory_.path("proxies.cfg"),
        "Loading proxy manager state from " + data + "/proxies",
        "Loading filter manager configuration from " + directory_.path("filters.cfg"),
        "Loading form cache from " + data + "/formcache",
        "Loading block cache from " + data + "/blockcache",
        "Starting config watcher",
        "Starting connection pool",
        "Loading state",
        "Binding to 127.0.0.1:" + std::to_string(port_),
        "Saving state",
        "Terminating handler threads",
        "Stopping connection pool",
        "Stopping config watcher action",
        "Closing form cache",
        "Closing traffic logger",
        "Closing crunch log",
        "Closing HTTP log",
    };
    std::vector<std::string> debug = capture.messages(LogLevel::Debug);
    // The traffic logger looks for old files on some days of the month only.
    std::erase(debug, "Checking old traffic files in " + data);
    auto first = std::find(debug.begin(), debug.end(), expected.front());
    EXPECT_EQ(std::vector<std::string>(first, debug.end()), expected);
    EXPECT_TRUE(contains(capture.messages(LogLevel::Info), "Termination requested"));
    // A stop during the accept is not an accept failure.
    EXPECT_TRUE(capture.messages(LogLevel::Warning).empty());
    const std::regex state("filters_checksum=1\r\npid=\r\nstopped=[-0-9: ]+\r\n");
    EXPECT_TRUE(std::regex_match(directory_.read("data/state"), state))
        << directory_.read("data/state");
    EXPECT_TRUE(server_->components().trafficLogger.directory().empty());
    EXPECT_TRUE(server_->components().blockCache.fileName().empty());
}

TEST_F(ServerTest, LogsAreOpenedInTheLogDirectoryWhenSwitchedOn) {
    LogCapture capture;
    std::filesystem::create_directory(directory_.path("logs"));
    start("http_log = on\ncrunch_log = on\n");
    ASSERT_TRUE(waitUntilListening());
    EXPECT_TRUE(server_->components().httpLog.isOpen());
    EXPECT_TRUE(server_->components().actionLog.isOpen());
    EXPECT_TRUE(std::filesystem::exists(directory_.path("logs/http.log")));
    EXPECT_TRUE(std::filesystem::exists(directory_.path("logs/crunch.log")));
    std::vector<std::string> debug = capture.messages(LogLevel::Debug);
    EXPECT_TRUE(
        contains(debug, "HTTP log enabled, file name: " + directory_.path("logs") + "/http.log"));
    EXPECT_TRUE(contains(
        debug, "Crunch log enabled, file name: " + directory_.path("logs") + "/crunch.log"));
    server_->stop();
    join();
    EXPECT_FALSE(server_->components().httpLog.isOpen());
    EXPECT_FALSE(server_->components().actionLog.isOpen());
}

TEST_F(ServerTest, EveryAcceptedConnectionGoesToAHandlerThread) {
    LogCapture capture;
    start();
    ASSERT_TRUE(waitUntilListening());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(answeredByHandler());
    EXPECT_TRUE(test::waitFor([] { return activeHandlerCount() == 0; }, 5000));
    std::vector<std::string> debug = capture.messages(LogLevel::Debug);
    EXPECT_EQ(
        std::count(debug.begin(), debug.end(), "Request handler thread finished, 0 active threads"),
        3);
    EXPECT_FALSE(ended());
}

TEST(Server, EndpointInUseIsReportedAndThePeriodEndsAtOnce) {
    test::TempDirectory directory;
    ListeningSocket other;
    ASSERT_TRUE(other.listen(Endpoint("127.0.0.1", 0)));
    const std::string endpoint = "127.0.0.1:" + std::to_string(other.localEndpoint().port);
    Server server(directory.root(), directory.path("zelk.cfg"), false, quickTiming());
    StringStream source("bind_to = " + endpoint + "\ndata_dir = " + directory.root() + "\n");
    server.config().readSettings(source);
    LogCapture capture;
    server.servingPeriod();
    std::vector<std::string> errors = capture.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = "Failed to bind to " + endpoint + ": ";
    EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), prefix.size()) << "the system's text is missing";
    EXPECT_EQ(capture.messages(LogLevel::Debug).back(), "Closing HTTP log");
}

TEST_F(ServerTest, ConnectionWaitsForAFreeHandlerSlot) {
    std::vector<std::unique_ptr<StuckHandler>> stuck(5);
    for (auto& handler : stuck) handler = std::make_unique<StuckHandler>();
    ServerTiming timing = quickTiming();
    timing.slotWaitMs = 100;  // eight looks: 800 ms
    LogCapture capture;
    start("max_threads = 5\n", timing);
    ASSERT_TRUE(waitUntilListening());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stuck.pop_back();
    });
    EXPECT_TRUE(answeredByHandler());
    release.join();
    EXPECT_TRUE(capture.messages(LogLevel::Warning).empty());
    EXPECT_TRUE(contains(capture.messages(LogLevel::Debug),
                         "Request handler thread started, 5 active threads"));
    stuck.clear();
}

TEST_F(ServerTest, FullSystemDropsTheConnectionButGoesOnServing) {
    std::vector<std::unique_ptr<StuckHandler>> stuck(5);
    for (auto& handler : stuck) handler = std::make_unique<StuckHandler>();
    LogCapture capture;
    start("max_threads = 5\n");
    ASSERT_TRUE(waitUntilListening());
    EXPECT_TRUE(closedUnanswered());
    ASSERT_TRUE(test::waitFor(
        [&] { return contains(capture.messages(LogLevel::Error), "Panic: system overload"); },
        5000));
    EXPECT_EQ(capture.messages(LogLevel::Warning),
              std::vector<std::string>{"System overload (5 active threads), dropping connection"});
    // Load never ends the proxy: once a handler is free, the next connection is served.
    stuck.pop_back();
    EXPECT_TRUE(answeredByHandler());
    EXPECT_FALSE(ended());
    stuck.clear();
}

TEST_F(ServerTest, IdleKeptClientConnectionsMakeRoomWhenEverySlotIsTaken) {
    ServerTiming timing = quickTiming();
    timing.slotWaitMs = 200;
    LogCapture capture;
    start("max_threads = 5\nclient_timeout = 60\n", timing);
    ASSERT_TRUE(waitUntilListening());
    // Five clients that each had an answer and keep their connection, idle.
    std::vector<std::unique_ptr<ConnectedSocket>> idle;
    for (int i = 0; i < 5; ++i) {
        auto client = std::make_unique<ConnectedSocket>();
        ASSERT_TRUE(client->connect(Endpoint("127.0.0.1", port_)));
        client->setReceiveTimeout(5000);
        ASSERT_TRUE(client->writeString("CONNECT nowhere.invalid:1 HTTP/1.1\r\n\r\n"));
        std::string answer;
        char buffer[256];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            int n = client->read(buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
        idle.push_back(std::move(client));
    }
    ASSERT_EQ(activeHandlerCount(), 5);
    EXPECT_TRUE(answeredByHandler());
    EXPECT_TRUE(capture.messages(LogLevel::Warning).empty());
    // The one closed to make room was one of the idle connections.
    int closed = 0;
    for (auto& client : idle) {
        client->setReceiveTimeout(100);
        char byte;
        if (client->read(&byte, 1) == 0 && client->error() == 0) ++closed;
    }
    EXPECT_GE(closed, 1);
}

TEST_F(ServerTest, EndingThePeriodForAReloadIsNoAcceptFailure) {
    LogCapture capture;
    start();
    ASSERT_TRUE(waitUntilListening());
    server_->endServingPeriod();
    ASSERT_TRUE(test::waitFor([this] { return ended(); }, 5000));
    join();
    EXPECT_TRUE(server_->config().reloadRequested());
    EXPECT_FALSE(server_->stopRequested());
    EXPECT_TRUE(capture.messages(LogLevel::Warning).empty());
}

TEST_F(ServerTest, HandEditedFileEndsThePeriodThroughTheWatcher) {
    LogCapture capture;
    start();
    ASSERT_TRUE(waitUntilListening());
    directory_.write("filters.cfg", "edited\r\n");
    ASSERT_TRUE(test::waitFor([this] { return ended(); }, 8000));
    join();
    EXPECT_TRUE(server_->config().reloadRequested());
    EXPECT_TRUE(contains(capture.messages(LogLevel::Info),
                         "File " + directory_.path("filters.cfg") + " modified by user"));
}

}  // namespace
}  // namespace zelk
