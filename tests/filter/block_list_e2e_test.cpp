// A Blacklist that subscribes to a block list, through the built program: the list is
// served by a local origin on 127.0.0.1 that also serves the pages curl asks for. The
// refresh interval is a fraction of a day ("list_refresh" takes fractions), so that a
// changed list is picked up within seconds.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::LoopbackConnection;
using test::ReceivedRequest;

// curl's exit status when the connection ended without an answer.
constexpr int kEmptyReply = 52;
// About 2.6 seconds.
constexpr const char* kRefreshDays = "0.00003";
constexpr int kWaitMs = 20000;

// What the origin serves as the list; empty: it answers 503.
std::mutex listMutex;
std::string listText;

void serveList(const std::string& text) {
    std::lock_guard guard(listMutex);
    listText = text;
}

// Every answer closes its connection, so that no connection the proxy keeps in its pool
// holds the origin's attention while the subscription is fetched.
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    if (request.line().find(" /list.txt ") != std::string::npos) {
        std::string text;
        {
            std::lock_guard guard(listMutex);
            text = listText;
        }
        if (text.empty()) {
            connection.send(
                "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: "
                "0\r\n\r\n");
            return false;
        }
        connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\n\r\n" + text);
        return false;
    }
    connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
    return false;
}

class BlockListProgram : public ::testing::Test {
protected:
    void SetUp() override {
        serveList("[Adblock Plus 2.0]\n||127.0.0.1/ads/\n@@||127.0.0.1/ads/free/\n##.hidden\n");
        program_.directory().write("filters.cfg",
                                   "type = Blacklist\r\nname = Subscribed\r\nenabled = true\r\n"
                                   "logging = true\r\naction = disconnect\r\nlist_url = " +
                                       origin_.url("/list.txt") +
                                       "\r\nlist_refresh = " + kRefreshDays + "\r\n\r\n");
    }
    void stop() {
        test::ProcessResult result = program_.stop();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
    }
    bool blocked(const std::string& path) {
        CurlRun run = test::fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
        return run.exitStatus == kEmptyReply;
    }
    bool passes(const std::string& path) {
        CurlRun run = test::fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
        return run.exitStatus == 0 && run.responses.size() == 1 && run.responses[0].body == "ok";
    }
    std::string savedCopy() const {
        for (const auto& entry :
             std::filesystem::directory_iterator(program_.directory().path("data"))) {
            if (entry.path().filename().string().starts_with("blocklist_")) {
                return program_.directory().read("data/" + entry.path().filename().string());
            }
        }
        return {};
    }
    bool logHas(const std::string& part) const {
        return program_.logText().find(part) != std::string::npos;
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(BlockListProgram, ASubscriptionIsFetchedUsedRefreshedAndKeptWhenTheOriginFails) {
    ASSERT_TRUE(program_.start());
    // Fetched at start, saved, and used; its exception lets through. The waits watch the
    // saved copy rather than asking the proxy over and over.
    ASSERT_TRUE(test::waitFor([&] { return !savedCopy().empty(); }, kWaitMs));
    ASSERT_TRUE(test::waitFor([&] { return blocked("/ads/x"); }, kWaitMs));
    EXPECT_TRUE(passes("/ads/free/x"));
    EXPECT_TRUE(passes("/page"));
    EXPECT_NE(savedCopy().find("||127.0.0.1/ads/"), std::string::npos);
    EXPECT_TRUE(logHas("Block list of Subscribed read from " + origin_.url("/list.txt") +
                       ": 2 rules taken, 1 skipped"));

    // A changed list takes the old one's place at the next refresh.
    serveList("||127.0.0.1/track/\n");
    ASSERT_TRUE(test::waitFor([&] { return savedCopy() == "||127.0.0.1/track/\n"; }, kWaitMs));
    ASSERT_TRUE(test::waitFor([&] { return blocked("/track/pixel"); }, kWaitMs));
    EXPECT_TRUE(passes("/ads/x"));

    // The origin fails: the rules and the saved copy stay.
    serveList("");
    ASSERT_TRUE(test::waitFor([&] { return logHas("cannot be fetched from"); }, kWaitMs));
    EXPECT_TRUE(blocked("/track/pixel"));
    EXPECT_EQ(savedCopy(), "||127.0.0.1/track/\n");
    stop();

    // Started again with the origin still failing, the saved copy is used.
    ASSERT_TRUE(program_.start());
    ASSERT_TRUE(test::waitFor([&] { return blocked("/track/pixel"); }, kWaitMs));
    EXPECT_TRUE(passes("/ads/x"));
    stop();
    EXPECT_NE(program_.logText().find("saved copy"), std::string::npos);
}

}  // namespace
}  // namespace zelk
