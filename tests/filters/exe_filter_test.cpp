#include "filters/exe_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/block_cache.h"
#include "filter_test_helpers.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

std::string withZero(std::string text, std::size_t at) {
    text[at] = '\0';
    return text;
}

TEST(ExeFilter, JudgesTheFirstBytesOfABody) {
    const std::string mz100 = "MZ" + std::string(98, 'x');
    struct Row {
        std::string name;
        std::string bytes;
        bool executable;
    };
    const Row rows[] = {
        {"99 bytes of MZ with a zero", withZero("MZ" + std::string(97, 'x'), 50), false},
        {"100 bytes of MZ with a zero", withZero(mz100, 50), true},
        {"500 bytes of MZ without a zero", "MZ" + std::string(498, 'x'), false},
        {"a zero at the last byte", withZero(mz100, 99), true},
        {"lower-case mz", withZero("mz" + std::string(98, 'x'), 50), false},
        {"40 bytes of a batch file", "@ECHO OFF\r\ndel *.*\r\n" + std::string(19, ' '), true},
        {"a page that says it", "<html><p>type @echo off to quiet it</p></html>", true},
        {"29 bytes", "@echo off" + std::string(20, ' '), false},
        {"a batch text with a zero", withZero("@echo off" + std::string(40, ' '), 30), false},
        {"plain text", std::string(200, 't'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isExecutableContent(row.bytes), row.executable);
    }
}

TEST(ExeFilter, RefusesProgramsByTheirPathUnlessTheUrlHasAQuery) {
    ExeFilter filter;
    test::loadSettings(filter, "name = Exe\nenabled = true\ninclude = *\n");
    struct Row {
        std::string url;
        bool refused;
    };
    const Row rows[] = {
        {"http://files.test/tools/setup.EXE", true},
        {"http://files.test/tools/run.bat", true},
        {"http://files.test/tools/setup.exe.txt", false},
        {"http://files.test/tools/setup.exe?lang=en", false},
        {"http://files.test/tools/", false},
        {"http://files.test/exe", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        BlockCache::instance().clear();
        FakeFilterContext context(row.url);
        std::unique_ptr<HttpAction> action = filter.createHttpAction(context);
        ASSERT_EQ(action != nullptr, row.refused);
        if (!action) continue;
        HttpRequest request;
        action->onRequest(request);
        EXPECT_EQ(action->actionCode(), FilterAction::kBlocked);
    }
    BlockCache::instance().clear();
}

TEST(ExeFilter, TheRawTestSeesTheFirst1024BytesOnlyAndPassesTheRest) {
    ExeFilter filter;
    test::loadSettings(filter,
                       "name = Exe\nenabled = true\ninclude = *\naction = redirect:/no.html\n");
    struct Row {
        std::string name;
        std::string body;
        int code;
    };
    const Row rows[] = {
        {"words within the limit", std::string(1000, 'a') + "@echo off" + std::string(500, 'b'),
         FilterAction::kRedirected},
        {"words after the limit", std::string(1024, 'a') + "@echo off", FilterAction::kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BlockCache::instance().clear();
        FakeFilterContext context("http://files.test/page.html");
        std::unique_ptr<RawFilter> raw = filter.createRawFilter(context);
        ASSERT_NE(raw, nullptr);
        StringStream source(row.body);
        raw->setSource(source);
        std::string got;
        char buffer[300];
        for (int n; (n = raw->read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        EXPECT_EQ(raw->actionCode(), row.code);
        EXPECT_EQ(got, row.body);
        if (row.code == FilterAction::kRedirected) {
            EXPECT_EQ(raw->redirectUrl(), "/no.html");
        }
    }
    BlockCache::instance().clear();
}

TEST(ExeFilter, SettingsFormAndClone) {
    ExeFilter filter;
    test::loadSettings(filter, "name = Exe\naction = redirect\nredirect_to = /stop.html\n");
    EXPECT_EQ(filter.blockMode(), (BlockMode{BlockMode::kRedirect, "/stop.html"}));
    EXPECT_FALSE(filter.readSetting("command", "x"));
    EXPECT_EQ(test::settingsText(filter),
              "name = Exe\r\nenabled = false\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "action = redirect:/stop.html\r\n");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() + filter.blockMode().editorFields("Block mode"));
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Exe Filter");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    filter.reset();
    EXPECT_EQ(filter.blockMode(), BlockMode());
    // A fresh filter takes in every URL and disconnects.
    EXPECT_EQ(test::settingsText(ExeFilter()),
              "name = \r\nenabled = true\r\nlogging = true\r\ntime = \r\nuser = \r\n"
              "include = *\r\naction = disconnect\r\n");
}

}  // namespace
}  // namespace zelk
