// The external chain with real POSIX commands through the system's command interpreter, its
// temporary files in a directory of the test's own (whose name needs quoting).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/external_chain.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;
using test::LogCapture;

class ExternalChainTest : public ::testing::Test {
protected:
    ExternalChainTest() {
        std::filesystem::create_directory(dir_.path("tmp it's"));
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", (dir_.path("tmp it's") + "/").c_str(), 1);
    }
    ~ExternalChainTest() override {
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    // The body as the chain with these commands serves it.
    std::string run(const std::vector<std::string>& commands, const std::string& body) {
        StringStream source(body);
        std::string got;
        {
            ExternalChain chain(context_);
            for (const std::string& command : commands) {
                chain.append(std::make_unique<ExternalCommand>(context_, "F", true, command));
            }
            chain.setSource(source);
            char buffer[1000];
            for (int n; (n = chain.read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
            EXPECT_EQ(chain.actionCode(), 0);
        }
        EXPECT_TRUE(tempFiles().empty()) << tempFiles().size();
        return got;
    }
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path("tmp it's"))) {
            names.push_back(entry.path().string());
        }
        return names;
    }

    test::TempDirectory dir_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    FakeFilterContext context_{"http://site.test/page.txt"};
};

TEST_F(ExternalChainTest, ThePipelineOfTheCommandsRewritesTheBody) {
    LogCapture capture;
    struct Row {
        std::vector<std::string> commands;
        std::string body;
        std::string expected;
    };
    const Row rows[] = {
        {{}, "hello world", "hello world"},
        {{"tr a-z A-Z"}, "hello world", "HELLO WORLD"},
        {{"tr a-z A-Z", "sed -e 's/WORLD/there/'"}, "hello world\n", "HELLO there\n"},
        {{"cat", "cat", "wc -c"}, std::string(100000, 'x'), ""},
        // Ends well and says nothing: the body is empty.
        {{"true"}, "hello", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commands.empty() ? "none" : row.commands.back());
        std::string got = run(row.commands, row.body);
        if (row.commands.size() == 3) {
            EXPECT_EQ(std::stoi(got), 100000);
        } else {
            EXPECT_EQ(got, row.expected);
        }
    }
    EXPECT_TRUE(capture.messages(LogLevel::Error).empty());
}

TEST_F(ExternalChainTest, AFailingCommandLeavesTheBodyAsItWasAndIsLogged) {
    LogCapture capture;
    EXPECT_EQ(run({"tr a-z A-Z", "exit 3"}, "hello"), "hello");
    EXPECT_EQ(run({"no-such-command-here"}, "hello"), "hello");
    std::vector<std::string> errors = capture.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Process terminated with error code 3: tr a-z A-Z < '"))
        << errors[0];
    EXPECT_NE(errors[0].find("' | exit 3 > '"), std::string::npos) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("Process terminated with error code 127: ")) << errors[1];
}

TEST_F(ExternalChainTest, TheFileNamesAreQuotedForTheInterpreter) {
    ExternalChain chain(context_);
    chain.append(std::make_unique<ExternalCommand>(context_, "A", true, "sort"));
    chain.append(std::make_unique<ExternalCommand>(context_, "B", true, "more"));
    EXPECT_EQ(chain.pipelineCommand("/t/in", "/t/it's out"),
              "sort < '/t/in' | more > '/t/it'\\''s out'");
    EXPECT_EQ(quoteForShell("$(rm -rf x) `y` \"z\""), "'$(rm -rf x) `y` \"z\"'");
}

TEST_F(ExternalChainTest, ABodyAboveTheLimitPassesUnfilteredAndWhole) {
    LogCapture capture;
    std::string body(ExternalChain::kBodyLimit + 5000, 'a');
    body.replace(body.size() - 3, 3, "end");
    std::string got = run({"tr a-z A-Z"}, body);
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
    std::vector<std::string> warnings = capture.messages(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("passed unfiltered: http://site.test/page.txt"), std::string::npos)
        << warnings[0];
}

}  // namespace
}  // namespace zelk
