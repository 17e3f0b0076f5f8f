// Pages that no stage changes must reach the browser as they came: byte for byte, apart
// from the normalisations inside tags, whatever the stages in between do with the
// pending token and the queue and however the body arrives.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "html/html_rewriter.h"
#include "runtime/string_stream.h"
#include "support/runtime/html_pages.h"
#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

struct Page {
    std::string name;
    std::string input;
    std::string expected;
};

std::vector<Page> corpus() {
    std::vector<Page> pages;
    std::string news = test::newsPage();
    pages.push_back({"news", news, news});
    std::string forum = test::forumPage();
    pages.push_back({"forum", forum, forum});
    for (const std::string& ending : test::malformedEndings())
        pages.push_back({"malformed, ending " + ending, test::malformedPage(false, ending),
                         test::malformedPage(true, ending)});
    return pages;
}

// Looks at the next token before taking each one.
class PeekingStage : public TokenStage {
protected:
    bool produceToken(HtmlTokenPtr& token) override {
        (void)peekToken();
        (void)peekToken();
        return pullToken(token);
    }
};

// Holds every element from its start tag to its end tag, then hands it all up unchanged,
// as a stage does that decides on whole elements.
class HoldingStage : public TokenStage {
protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() != HtmlToken::kTag) return true;
        const auto& tag = static_cast<const HtmlTag&>(*token);
        if (tag.closing() != HtmlTag::kStartTag) return true;
        std::string name = tag.name();
        queueToken(std::move(token));
        (void)holdUntil([&](const HtmlToken& t) {
            return t.kind() == HtmlToken::kTag && static_cast<const HtmlTag&>(t).isEndTag() &&
                   static_cast<const HtmlTag&>(t).name() == name;
        });
        return takeQueued(token);
    }
};

struct StageSetup {
    const char* name;
    std::function<void(TokenChain&)> build;
};

std::vector<StageSetup> stageSetups() {
    return {
        {"no stage", [](TokenChain&) {}},
        {"a no-op stage", [](TokenChain& c) { c.append(std::make_unique<TokenStage>()); }},
        {"peeking stages",
         [](TokenChain& c) {
             c.append(std::make_unique<PeekingStage>());
             c.append(std::make_unique<TokenStage>());
             c.append(std::make_unique<PeekingStage>());
         }},
        {"holding stages",
         [](TokenChain& c) {
             c.append(std::make_unique<HoldingStage>());
             c.append(std::make_unique<PeekingStage>());
             c.append(std::make_unique<HoldingStage>());
         }},
    };
}

// Where two texts first differ, with some context, rather than two pages of output.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    if (i == actual.size() && i == expected.size()) return {};
    std::size_t from = i < 40 ? 0 : i - 40;
    return "first difference at byte " + std::to_string(i) + " of " +
           std::to_string(expected.size()) + ": got \"" + actual.substr(from, 80) +
           "\", expected \"" + expected.substr(from, 80) + "\"";
}

TEST(HtmlPassThrough, PagesWriteBackUnchangedThroughStagesThatChangeNothing) {
    const std::vector<Page> pages = corpus();
    for (const StageSetup& setup : stageSetups()) {
        for (const Page& page : pages) {
            for (int readLimit : {INT_MAX, 4096, 13, 1}) {
                SCOPED_TRACE(std::string(setup.name) + ", " + page.name + ", reads of at most " +
                             std::to_string(readLimit));
                test::LimitedStream body(page.input);
                body.readLimit = readLimit;
                TokenChain chain;
                setup.build(chain);
                StringStream out;
                EXPECT_EQ(rewriteHtml(body, chain, out), RewriteStatus::kComplete);
                EXPECT_EQ(firstDifference(out.text(), page.expected), "");
            }
        }
    }
}

TEST(HtmlPassThrough, EachMalformedPieceWritesBackAsExpected) {
    for (const test::MalformedPiece& piece : test::malformedPieces()) {
        SCOPED_TRACE(piece.name);
        StringStream body(piece.input);
        TokenChain chain;
        StringStream out;
        EXPECT_EQ(rewriteHtml(body, chain, out), RewriteStatus::kComplete);
        EXPECT_EQ(out.text(), piece.output.empty() ? piece.input : piece.output);
    }
}

TEST(HtmlPassThrough, TheNewsPageHasTheShapeOfARealFrontPage) {
    // The benchmark and these tests rely on the page being like a real one.
    std::string page = test::newsPage();
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = page.find(needle); at != std::string::npos;
             at = page.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_NEAR(static_cast<double>(page.size()), 1024 * 1024, 4096);
    EXPECT_NEAR(static_cast<double>(count("<div")), 1750, 150);
    EXPECT_NEAR(static_cast<double>(count("<img")), 625, 60);
    EXPECT_NEAR(static_cast<double>(count("<script")), 80, 10);
    EXPECT_GT(count("<a "), 3000u);
}

}  // namespace
}  // namespace zelk
