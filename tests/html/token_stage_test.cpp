#include "html/token_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "html/html_rewriter.h"
#include "html/html_tokenizer.h"
#include "runtime/string_stream.h"
#include "support/runtime/generating_stream.h"
#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

// The stage operations, open to the test.
class ProbeStage : public TokenStage {
public:
    using TokenStage::dropQueued;
    using TokenStage::hasQueued;
    using TokenStage::peekToken;
    using TokenStage::pullToken;
    using TokenStage::queueToken;
    using TokenStage::takeQueued;
};

// Appends its mark to the title of every tag that has one.
class MarkingStage : public TokenStage {
public:
    explicit MarkingStage(std::string mark) : mark_(std::move(mark)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kTag) {
            auto& tag = static_cast<HtmlTag&>(*token);
            if (tag.hasAttribute("title"))
                tag.setAttribute("title", tag.attribute("title") + mark_);
        }
        return true;
    }

private:
    std::string mark_;
};

bool isTag(const HtmlToken& token, const char* name, bool end) {
    if (token.kind() != HtmlToken::kTag) return false;
    const auto& tag = static_cast<const HtmlTag&>(token);
    return tag.name() == name && tag.isEndTag() == end;
}

// Replaces every table with a comment, the way filters remove whole elements, and
// records the most it ever held.
class TableRemover : public TokenStage {
public:
    std::size_t mostHeld = 0;
    int removed = 0;
    int givenUp = 0;

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (!isTag(*token, "table", false)) return true;
        queueToken(std::move(token));
        Hold hold = holdUntil([&](const HtmlToken& t) {
            mostHeld = std::max(mostHeld, heldBytes());
            return isTag(t, "table", true);
        });
        mostHeld = std::max(mostHeld, heldBytes());
        if (hold != Hold::kFound) {
            ++givenUp;
            return takeQueued(token);
        }
        ++removed;
        dropQueued();
        token = std::make_unique<HtmlComment>(" table removed ");
        return true;
    }
};

// Blocks the rest of the page once it has passed a "<b>".
class BlockingStage : public TokenStage {
protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (isTag(*token, "b", false)) blocked_ = true;
        return true;
    }
    bool inputStopped() const override { return blocked_; }

private:
    bool blocked_ = false;
};

std::string rewrite(const std::string& page, TokenStage& stages) {
    StringStream body(page);
    StringStream out;
    EXPECT_EQ(rewriteHtml(body, stages, out), RewriteStatus::kComplete);
    return out.text();
}

TEST(TokenStage, PeekLeavesTheTokenPendingForTheNextPull) {
    StringStream body("<a><b>");
    HtmlTokenizer tokenizer(body);
    ProbeStage stage;
    stage.setSource(&tokenizer);
    HtmlToken* peeked = stage.peekToken();
    ASSERT_NE(peeked, nullptr);
    EXPECT_EQ(stage.peekToken(), peeked);
    HtmlTokenPtr token;
    ASSERT_TRUE(stage.pullToken(token));
    EXPECT_EQ(token.get(), peeked);
    EXPECT_EQ(token->toText(), "<a>");
    ASSERT_TRUE(stage.pullToken(token));
    EXPECT_EQ(token->toText(), "<b>");
    EXPECT_EQ(stage.peekToken(), nullptr);
    EXPECT_FALSE(stage.pullToken(token));
}

TEST(TokenStage, HandsUpQueuedTokensFirstInFirstOut) {
    StringStream body("<c>");
    HtmlTokenizer tokenizer(body);
    ProbeStage stage;
    stage.setSource(&tokenizer);
    stage.queueToken(std::make_unique<HtmlText>("a"));
    stage.queueToken(std::make_unique<HtmlText>("b"));
    EXPECT_GT(stage.heldBytes(), 0u);
    std::string out;
    HtmlTokenPtr token;
    while (stage.nextToken(token)) out += token->toText();
    EXPECT_EQ(out, "ab<c>");
    EXPECT_EQ(stage.heldBytes(), 0u);

    stage.queueToken(std::make_unique<HtmlText>("x"));
    stage.dropQueued();
    EXPECT_FALSE(stage.hasQueued());
    EXPECT_EQ(stage.heldBytes(), 0u);
    EXPECT_FALSE(stage.takeQueued(token));
}

TEST(TokenChain, LaterStagesSeeWhatEarlierOnesMade) {
    // Stages are appended before the tokenizer exists, as the request's filters are
    // matched first.
    TokenChain chain;
    chain.append(std::make_unique<MarkingStage>("1"));
    chain.append(std::make_unique<MarkingStage>("2"));
    chain.append(std::make_unique<MarkingStage>("3"));
    EXPECT_EQ(chain.stageCount(), 3u);
    EXPECT_EQ(rewrite("<a title=t>x<b>", chain), "<a title=t123>x<b>");
}

TEST(TokenChain, WithoutStagesHandsUpTheSourceTokens) {
    TokenChain chain;
    EXPECT_TRUE(chain.isEmpty());
    EXPECT_EQ(rewrite("<p>a<!--b-->", chain), "<p>a<!--b-->");
}

TEST(TokenStage, ReplacesAWholeElementItHeld) {
    TokenChain chain;
    auto remover = std::make_unique<TableRemover>();
    TableRemover& stage = *remover;
    chain.append(std::move(remover));
    EXPECT_EQ(rewrite("a<table><tr><td>x</td></tr></table>b<TABLE>y</Table>", chain),
              "a<!-- table removed -->b<!-- table removed -->");
    EXPECT_EQ(stage.removed, 2);
}

// Hands out the tokens of a page and counts those given back.
class RecyclingSource : public TokenSource {
public:
    explicit RecyclingSource(const std::string& page) : body_(page), tokenizer_(body_) {}
    bool nextToken(HtmlTokenPtr& token) override { return tokenizer_.nextToken(token); }
    void recycle(HtmlTokenPtr token) override {
        if (token) ++recycled;
        tokenizer_.recycle(std::move(token));
    }

    int recycled = 0;

private:
    StringStream body_;
    HtmlTokenizer tokenizer_;
};

TEST(TokenChain, GivesTheTokensAStageDeletesBackToTheSourceForReuse) {
    // The removed table's seven tokens pass down through the stage below the remover.
    RecyclingSource source("a<table><tr><td>x</td></tr></table>b");
    TokenChain chain;
    chain.append(std::make_unique<MarkingStage>("1"));
    chain.append(std::make_unique<TableRemover>());
    chain.setSource(&source);
    std::string out;
    HtmlTokenPtr token;
    while (chain.nextToken(token)) out += token->toText();
    EXPECT_EQ(out, "a<!-- table removed -->b");
    EXPECT_EQ(source.recycled, 7);

    // Without a source there is nobody to give them to: they are destroyed.
    chain.setSource(nullptr);
    chain.recycle(std::make_unique<HtmlText>("x"));
    EXPECT_EQ(source.recycled, 7);
}

TEST(TokenStage, PassesTheQueueOnWhenTheElementDoesNotEnd) {
    TokenChain chain;
    chain.append(std::make_unique<TableRemover>());
    const std::string page = "a<table><tr><td>x</td></tr>b";
    EXPECT_EQ(rewrite(page, chain), page);
}

TEST(TokenStage, GivesUpHoldingAtTheLimitAndPassesEverythingOn) {
    std::string page = "<table>";
    for (int i = 0; page.size() < 3 * TokenStage::kHoldLimit; ++i)
        page += "<tr><td class=c" + std::to_string(i) + ">cell</td></tr>\n";
    page += "</table>";
    TokenChain chain;
    auto remover = std::make_unique<TableRemover>();
    TableRemover& stage = *remover;
    chain.append(std::move(remover));
    EXPECT_EQ(rewrite(page, chain), page);
    EXPECT_EQ(stage.givenUp, 1);
    EXPECT_EQ(stage.removed, 0);
    EXPECT_GE(stage.mostHeld, TokenStage::kHoldLimit);
    EXPECT_LT(stage.mostHeld, TokenStage::kHoldLimit + 1024);
}

TEST(TokenStage, StoppedInputEndsThePageAtWhatWasHandedUp) {
    TokenChain chain;
    chain.append(std::make_unique<BlockingStage>());
    chain.append(std::make_unique<MarkingStage>("!"));
    EXPECT_EQ(rewrite("<i title=a>x<b>y</b>z", chain), "<i title=a!>x<b>");
}

TEST(RewriteHtml, StopsWhenTheOutputRefusesBytes) {
    test::GeneratingStream body("<p>", "text and <b>tags</b> ", 10 * 1024 * 1024);
    test::LimitedStream out;
    out.writeBudget = 1000;
    TokenChain chain;
    chain.append(std::make_unique<TokenStage>());
    EXPECT_EQ(rewriteHtml(body, chain, out), RewriteStatus::kOutputRefused);
    EXPECT_EQ(out.text().size(), 1000u);
    EXPECT_LT(body.produced(), 100 * 1024);
}

TEST(RewriteHtml, ReportsABodyThatEndedWithAnErrorAfterWritingWhatCame) {
    test::GeneratingStream body("<p>", "x", 5000, 104);
    StringStream out;
    TokenChain chain;
    EXPECT_EQ(rewriteHtml(body, chain, out), RewriteStatus::kSourceError);
    EXPECT_EQ(out.text(), "<p>" + std::string(4997, 'x'));
}

// A body that arrives in small pieces, as from a slow server, and notes at each read how
// much of the page is already written out.
class TricklingBody : public Stream {
public:
    TricklingBody(std::string page, const StringStream& out) : page_(std::move(page)), out_(out) {}

    int read(char* buffer, int count) override {
        if (delivered_ > 0) lag_ = std::max(lag_, delivered_ - out_.text().size());
        std::size_t n =
            std::min({static_cast<std::size_t>(count), kPiece, page_.size() - delivered_});
        page_.copy(buffer, n, delivered_);
        delivered_ += n;
        return static_cast<int>(n);
    }

    // The most bytes delivered but not yet written out when another read began.
    std::size_t lag() const { return lag_; }

private:
    static constexpr std::size_t kPiece = 100;
    std::string page_;
    const StringStream& out_;
    std::size_t delivered_ = 0;
    std::size_t lag_ = 0;
};

TEST(RewriteHtml, WritesWhatItHasBeforeWaitingForMoreOfTheBody) {
    std::string page;
    while (page.size() < 100000) page += "<p class=x>text</p>\n";
    StringStream out;
    TricklingBody body(page, out);
    TokenChain chain;
    chain.append(std::make_unique<TokenStage>());
    EXPECT_EQ(rewriteHtml(body, chain, out), RewriteStatus::kComplete);
    EXPECT_EQ(out.text(), page);
    // Only the token that a piece ends in, and the look-ahead, may wait for the next.
    EXPECT_LE(body.lag(), 32u);
}

TEST(WriteTokens, WritesWhatAnySourceHandsUp) {
    StringStream body("<a href=x>y</a>");
    HtmlTokenizer tokenizer(body);
    StringStream out;
    EXPECT_EQ(writeTokens(tokenizer, out), RewriteStatus::kComplete);
    EXPECT_EQ(out.text(), "<a href=x>y</a>");
}

}  // namespace
}  // namespace zelk
