// The Animation Filter through the built program: curl as the client, a recording origin
// on 127.0.0.1 serving GIFs made by the test. Looping GIFs under /anim/ arrive with their
// looping extension damaged and otherwise byte for byte; everything else passes as it is.

#include <gtest/gtest.h>

#include <string>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/compression.h"
#include "test_images.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

const std::string kFilters =
    "type = Animation Filter\r\nname = Still\r\nenabled = true\r\nlogging = true\r\n"
    "include = *\r\nsrc_include = */anim/*\r\n\r\n";

const std::string kLooping = test::gifImage(20, 10, 4, true);
// Larger than what the filter looks at: the rest must pass through untouched.
const std::string kLongLooping = test::gifImage(20, 10, 4, true, 100000);
const std::string kStill = test::gifImage(20, 10, 1, false);

std::string stopped(std::string bytes) {
    bytes[bytes.find("NETSCAPE2.0") + 3] = '-';
    return bytes;
}

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    std::string path = line.substr(start, line.find(' ', start) - start);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n";
    std::string body = kLooping;
    if (path.ends_with("/long.gif")) {
        body = kLongLooping;
    } else if (path.ends_with("/still.gif")) {
        body = kStill;
    } else if (path.ends_with("/gzip.gif")) {
        body = test::zlibCompress(kLooping, 31);
        head += "Content-Encoding: gzip\r\n";
    } else if (path.ends_with("/page.html")) {
        head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    }
    return connection.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body);
}

class AnimationFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(AnimationFilterProgram, LoopingGifsStopLoopingAndEverythingElsePassesByteForByte) {
    struct Row {
        const char* path;
        std::string body;
    };
    const Row rows[] = {
        {"/anim/loop.gif", stopped(kLooping)},
        {"/anim/long.gif", stopped(kLongLooping)},
        // The proxy decodes the body before the filters see it.
        {"/anim/gzip.gif", stopped(kLooping)},
        {"/anim/still.gif", kStill},
        {"/other/loop.gif", kLooping},
        // Not an image: the filter does not look, whatever the bytes.
        {"/anim/page.html", kLooping},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(row.path)},
                                        {false, false, {"-e", origin_.url("/index.html")}});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].body, row.body);
    }

    // One record per changed image, holding only the request's own fields.
    program_.stop();
    std::string log = program_.directory().read("logs/crunch.log");
    for (const char* path : {"/anim/loop.gif", "/anim/long.gif", "/anim/gzip.gif"}) {
        std::string record = "resource        = " + origin_.url(path) +
                             "\r\nreferrer        = " + origin_.url("/index.html") + "\r\n\r\n";
        EXPECT_NE(log.find(record), std::string::npos) << path << "\n" << log;
    }
    EXPECT_EQ(log.find("still.gif"), std::string::npos) << log;
    EXPECT_EQ(log.find("/other/"), std::string::npos) << log;
    EXPECT_EQ(log.find("page.html"), std::string::npos) << log;
}

}  // namespace
}  // namespace zelk
