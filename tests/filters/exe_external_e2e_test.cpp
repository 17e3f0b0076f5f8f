// The Exe Filter and the External Filter through the built program: curl as the client,
// a recording origin, real commands run by the proxy, its temporary files in a directory
// of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

// curl's exit status when the connection ended without an answer.
constexpr int kEmptyReply = 52;

const std::string kFilters =
    "type = Exe Filter\r\nname = Exe\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n"
    "action = disconnect\r\n\r\n"
    "type = External Filter\r\nname = Upper\r\nenabled = true\r\nlogging = true\r\n"
    "include = */text/\r\ncommand = tr a-z A-Z\r\n\r\n"
    "type = External Filter\r\nname = Sed\r\nenabled = true\r\nlogging = true\r\n"
    "include = */text/\r\ncommand = sed -e 's/WORLD/there/'\r\n\r\n"
    "type = External Filter\r\nname = Fail\r\nenabled = true\r\nlogging = true\r\n"
    "include = */fail/\r\ncommand = false\r\n\r\n"
    "type = External Filter\r\nname = Slow\r\nenabled = true\r\nlogging = true\r\n"
    "include = */slow/\r\ncommand = sleep 10\r\n\r\n";

const std::string kProgram = [] {
    std::string bytes = "MZ" + std::string(300, 'p');
    bytes[40] = '\0';
    return bytes;
}();

std::string pathOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string path = pathOf(request);
    std::string type = "text/plain";
    std::string body = "hello world from " + path;
    if (path.starts_with("/bin/")) {
        type = "application/octet-stream";
        body = kProgram;
    } else if (path.starts_with("/data/")) {
        type = "application/json";
    }
    return connection.send("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

class ExeExternalProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(program_.directory().path("tmp files"));
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        if (old) oldTmp_ = old;
        // The proxy inherits it.
        setenv("TMPDIR", (program_.directory().path("tmp files") + "/").c_str(), 1);
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start());
    }
    void TearDown() override {
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    CurlRun fetch(const std::string& path) {
        return fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
    }
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(program_.directory().path("tmp files"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // The handler deletes them when the exchange ends, which may be just after the client
    // has the whole body.
    bool tempFilesGo() const {
        return test::waitFor([this] { return tempFiles().empty(); }, 5000);
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(ExeExternalProgram, ProgramsAreRefusedByTheirPathOrTheirFirstBytes) {
    struct Row {
        std::string path;
        bool refused;
        bool reachesServer;
    };
    const Row rows[] = {
        {"/tools/setup.EXE", true, false},
        {"/tools/run.bat", true, false},
        // (Not under /tools/setup.exe, which the block cache now covers with all below it.)
        {"/docs/setup.exe.txt", false, true},
        {"/bin/setup.exe?lang=en", true, true},  // judged by the body
        {"/bin/tool", true, true},
        {"/data/setup.exe?x=1", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::size_t before = origin_.requests().size();
        CurlRun run = fetch(row.path);
        if (row.refused) {
            EXPECT_EQ(run.exitStatus, kEmptyReply) << run.err;
        } else {
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.responses.at(0).body, "hello world from " + row.path);
        }
        EXPECT_EQ(origin_.requests().size(), before + (row.reachesServer ? 1 : 0));
    }
}

TEST_F(ExeExternalProgram, TextBodiesGoThroughThePipelineOfTheMatchingCommands) {
    CurlRun run = fetch("/text/page");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "HELLO there FROM /TEXT/PAGE");
    // Not text: the commands do not take part.
    run = fetch("/data/text/x");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "hello world from /data/text/x");

    run = fetch("/fail/page");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "hello world from /fail/page");
    EXPECT_TRUE(tempFilesGo());
    test::ProcessResult result = program_.stop();
    EXPECT_EQ(result.exitStatus, 0);
    std::string log = program_.logText();
    EXPECT_NE(log.find("ERROR: Process terminated with error code 1: false < '"), std::string::npos)
        << log;
}

TEST_F(ExeExternalProgram, ACommandThatRunsTooLongIsKilledAndTheBodyPassesAsItWas) {
    CurlRun run = fetch("/slow/page");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "hello world from /slow/page");
    EXPECT_TRUE(tempFilesGo());
    program_.stop();
    EXPECT_NE(program_.logText().find("ERROR: Process execution timeout, killed: sleep 10 < '"),
              std::string::npos)
        << program_.logText();
}

// Without raw filters the pipeline's output is the body the client gets.
TEST(ExternalProgram, WithoutRawFiltersThePipelineStillFeedsTheClient) {
    test::RecordingOrigin origin(respond);
    test::ProxyProgram program;
    program.directory().write("filters.cfg",
                              "type = External Filter\r\nname = Upper\r\nenabled = true\r\n"
                              "logging = true\r\ninclude = *\r\ncommand = tr a-z A-Z\r\n\r\n");
    ASSERT_TRUE(program.start());
    CurlRun run = fetchThroughProxy(program.proxyUrl(), {origin.url("/text/a"), origin.url("/b")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.responses.size(), 2u);
    EXPECT_EQ(run.responses[0].body, "HELLO WORLD FROM /TEXT/A");
    EXPECT_EQ(run.responses[1].body, "HELLO WORLD FROM /B");
    // Both on one kept connection: the re-framed body ended where the output did.
    EXPECT_EQ(run.responses[1].newConnections, 0);
}

}  // namespace
}  // namespace zelk
