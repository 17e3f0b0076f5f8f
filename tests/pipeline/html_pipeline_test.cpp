// The pipeline of one page: stages in filter-list order over the tokenizer, a block that
// cuts the page short, and the page read through it as a stream in pieces of any size.

#include "pipeline/html_pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "pipeline/rewritten_page.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"

namespace zelk {
namespace {

// Renames every tag called from to to, so that a later stage can see what an earlier one
// did.
class RenamingStage : public HtmlStage {
public:
    RenamingStage(const FilterContext& context, std::string from, std::string to)
        : HtmlStage(context, "Rename", false), from_(std::move(from)), to_(std::move(to)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kTag) {
            auto& tag = static_cast<HtmlTag&>(*token);
            if (tag.name() == from_) token = std::make_unique<HtmlTag>(to_, tag.closing());
        }
        return true;
    }

private:
    std::string from_;
    std::string to_;
};

// Blocks at the first tag of a name, after queueing the tokens up to it, which still go
// out; nothing after them does.
class BlockingStage : public HtmlStage {
public:
    BlockingStage(const FilterContext& context, std::string name)
        : HtmlStage(context, "Block", false), name_(std::move(name)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kTag && static_cast<HtmlTag&>(*token).name() == name_) {
            token.reset();
            block();
            // Asked after the block: the input is stopped.
            if (peekToken() != nullptr || pullToken(token)) ADD_FAILURE() << "input after block";
            return false;
        }
        return true;
    }

private:
    std::string name_;
};

// Reads the whole stream in pieces of size bytes.
std::string readInPieces(Stream& stream, int size) {
    std::string text;
    std::string piece(static_cast<std::size_t>(size), '\0');
    for (int n; (n = stream.read(piece.data(), size)) > 0;) text.append(piece.data(), n);
    return text;
}

std::string rewrite(std::unique_ptr<HtmlPipeline> pipeline, const std::string& page,
                    int pieceSize = 4096) {
    StringStream body(page);
    RewrittenPage rewritten(std::move(pipeline), body);
    return readInPieces(rewritten, pieceSize);
}

TEST(HtmlPipeline, StagesSeeThePageInFilterListOrderEachTheResultOfTheOneBefore) {
    test::FakeFilterContext context("http://example.com/");
    const std::string page = "<p>one <b>two</b> <i>three</i></p>";
    struct Row {
        const char* name;
        const char* firstFrom;
        const char* firstTo;
        const char* secondFrom;
        const char* secondTo;
        std::string expected;
    };
    const Row rows[] = {
        // The second stage sees the b that the first one made from i.
        {"chained", "i", "b", "b", "em", "<p>one <em>two</em> <em>three</em></p>"},
        // In the other order the first stage's b are gone before the second one makes more.
        {"reversed", "b", "em", "i", "b", "<p>one <em>two</em> <b>three</b></p>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipeline = std::make_unique<HtmlPipeline>(context);
        pipeline->append(std::make_unique<RenamingStage>(context, row.firstFrom, row.firstTo));
        pipeline->append(std::make_unique<RenamingStage>(context, row.secondFrom, row.secondTo));
        EXPECT_EQ(pipeline->stageCount(), 2u);
        EXPECT_EQ(rewrite(std::move(pipeline), page), row.expected);
    }
}

TEST(HtmlPipeline, WithoutStagesThePageComesOutAsTheTokenizerWritesIt) {
    test::FakeFilterContext context("http://example.com/");
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    EXPECT_TRUE(pipeline->isEmpty());
    const std::string page = "<!DOCTYPE html><p class=x>a < b<br/></p><!-- c -->\x01\x80";
    EXPECT_EQ(rewrite(std::move(pipeline), page), page);
}

TEST(HtmlPipeline, ABlockInMidPageEndsThePageAtTheLastTokenBeforeItInEveryStage) {
    test::FakeFilterContext context("http://example.com/");
    const std::string page = "<p>kept <b>bold</b></p><hr><p>never sent</p>";
    for (bool blockerFirst : {true, false}) {
        SCOPED_TRACE(blockerFirst ? "blocking stage first" : "blocking stage last");
        auto pipeline = std::make_unique<HtmlPipeline>(context);
        auto blocker = std::make_unique<BlockingStage>(context, "hr");
        const HtmlStage* blockerSeen = blocker.get();
        auto renamer = std::make_unique<RenamingStage>(context, "b", "strong");
        if (blockerFirst) {
            pipeline->append(std::move(blocker));
            pipeline->append(std::move(renamer));
        } else {
            pipeline->append(std::move(renamer));
            pipeline->append(std::move(blocker));
        }
        StringStream body(page);
        RewrittenPage rewritten(std::move(pipeline), body);
        // Small pieces: the end must hold however the page is read.
        EXPECT_EQ(readInPieces(rewritten, 3), "<p>kept <strong>bold</strong></p>");
        EXPECT_EQ(rewritten.read(nullptr, 0), 0);
        EXPECT_EQ(blockerSeen->actionCode(), FilterAction::kBlocked);
        // The pipeline carries the decision of its stage.
        EXPECT_EQ(rewritten.pipeline().actionCode(), FilterAction::kBlocked);
    }
}

TEST(RewrittenPage, ComesOutWholeInReadsOfAnySize) {
    // Texts longer than a read and than a token, tags and comments between them, and
    // reads that end inside each of them.
    std::string page = "<html><body>";
    for (int i = 0; i < 40; ++i) {
        page += "<p class=\"c" + std::to_string(i) + "\">";
        page += std::string(static_cast<std::size_t>(i * i * 97 % 70000), 'a' + i % 26);
        page += "</p><!-- note " + std::to_string(i) + " --><br>";
    }
    page += "</body></html>";
    test::FakeFilterContext context("http://example.com/");
    for (int size : {1, 7, 1000, 16384, 100000, 1 << 22}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(rewrite(std::make_unique<HtmlPipeline>(context), page, size), page);
        auto pipeline = std::make_unique<HtmlPipeline>(context);
        pipeline->append(std::make_unique<RenamingStage>(context, "br", "hr"));
        std::string expected = page;
        for (std::size_t at; (at = expected.find("<br>")) != std::string::npos;)
            expected.replace(at, 4, "<hr>");
        EXPECT_EQ(rewrite(std::move(pipeline), page, size), expected);
    }
}

// A page stream whose error a test sets.
class FailingBody : public StringStream {
public:
    using StringStream::StringStream;
    int error() override { return code; }
    std::string errorText(int value) override { return "error " + std::to_string(value); }
    int code = 0;
};

TEST(RewrittenPage, ReadsNothingOfThePageBeforeItIsReadAndPassesTheBodysErrorOn) {
    test::FakeFilterContext context("http://example.com/");
    FailingBody body("<p>x</p>");
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    pipeline->append(std::make_unique<RenamingStage>(context, "p", "div"));
    RewrittenPage rewritten(std::move(pipeline), body);
    EXPECT_EQ(body.tell(), 0);
    std::string text = readInPieces(rewritten, 1);
    EXPECT_EQ(text, "<div>x</div>");
    EXPECT_EQ(rewritten.error(), 0);
    body.code = 5;
    EXPECT_EQ(rewritten.error(), 5);
    EXPECT_EQ(rewritten.errorText(5), "error 5");
}

}  // namespace
}  // namespace zelk
