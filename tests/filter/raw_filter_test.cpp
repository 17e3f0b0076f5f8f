#include "filter/raw_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/filter/test_filter.h"

namespace zelk {
namespace {

using test::FakeFilterContext;
using test::TestRawFilter;

// Reads everything in pieces of the given size.
std::string drain(Stream& stream, int piece = 7) {
    std::string text;
    char buffer[64];
    while (int n = stream.read(buffer, piece)) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A source that hands out its text in small reads and counts them.
class TricklingStream : public StringStream {
public:
    using StringStream::StringStream;
    int read(char* buffer, int count) override {
        ++reads;
        return StringStream::read(buffer, count < 3 ? count : 3);
    }
    int reads = 0;
};

std::unique_ptr<TestRawFilter> rewriter(FakeFilterContext& context, int limit, std::string from,
                                        std::string to) {
    return std::make_unique<TestRawFilter>(context, "Rewrite", true, limit, std::move(from),
                                           std::move(to));
}

TEST(RawFilter, ProcessesTheBufferedPartAndPassesTheRestUnchanged) {
    struct Row {
        int limit;
        std::string body;
        std::string out;
    };
    const Row rows[] = {
        {100, "ads here, ads there", "xx here, xx there"},
        {10, "ads here, ads there", "xx here, ads there"},  // the second lies beyond the limit
        {0, "ads", "ads"},                                  // nothing is buffered
        {3, "ads", "xx"},
        {100, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.limit) + " " + row.body);
        FakeFilterContext context;
        TricklingStream source(row.body);
        auto filter = rewriter(context, row.limit, "ads", "xx");
        filter->setSource(source);
        EXPECT_EQ(filter->state(), RawFilter::State::kNotStarted);
        EXPECT_EQ(drain(*filter), row.out);
        EXPECT_EQ(filter->processCount, 1);
        EXPECT_EQ(filter->actionCode(), FilterAction::kNone);
        // The end stays the end.
        char c;
        EXPECT_EQ(filter->read(&c, 1), 0);
    }
}

TEST(RawFilter, ReadsNothingBeforeItStartsAndStartsOnce) {
    FakeFilterContext context;
    TricklingStream source("abcdefghij");
    auto filter = rewriter(context, 4, "", "");
    filter->setSource(source);
    EXPECT_EQ(source.reads, 0);
    filter->start();
    EXPECT_EQ(filter->state(), RawFilter::State::kServingBuffer);
    int afterStart = source.reads;
    EXPECT_GT(afterStart, 0);
    char buffer[2];
    ASSERT_EQ(filter->read(buffer, 2), 2);
    filter->start();
    EXPECT_EQ(source.reads, afterStart);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(drain(*filter), "cdefghij");
    EXPECT_EQ(filter->processCount, 1);
}

TEST(RawFilter, StepsBackOnlyWithinTheBuffer) {
    FakeFilterContext context;
    StringStream source("abcdef");
    auto filter = rewriter(context, 3, "", "");
    filter->setSource(source);
    EXPECT_FALSE(filter->unget());  // nothing read yet
    char c;
    ASSERT_EQ(filter->read(&c, 1), 1);
    EXPECT_TRUE(filter->unget());
    ASSERT_EQ(filter->read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    char rest[2];
    ASSERT_EQ(filter->read(rest, 2), 2);  // uses up the buffer
    EXPECT_EQ(filter->state(), RawFilter::State::kPassingThrough);
    EXPECT_FALSE(filter->unget());
}

TEST(RawFilter, ABlockEndsTheBodyAtOnce) {
    FakeFilterContext context;
    StringStream source("0123 BLOCK 456789");
    auto filter = rewriter(context, 100, "", "");
    filter->setSource(source);
    filter->start();
    EXPECT_EQ(filter->actionCode(), FilterAction::kBlocked);
    EXPECT_EQ(drain(*filter), "");
}

TEST(RawFilter, SupportsNoWritingSeekingOrSize) {
    FakeFilterContext context;
    StringStream source("abc");
    auto filter = rewriter(context, 10, "", "");
    filter->setSource(source);
    EXPECT_EQ(filter->write("x", 1), 0);
    EXPECT_EQ(filter->seek(1, Stream::kBegin), 0);
    EXPECT_EQ(filter->size(), 0);
    EXPECT_EQ(drain(*filter), "abc");
}

TEST(RawFilter, AnOwnedSourceGoesWhenReplaced) {
    struct Watched : StringStream {
        explicit Watched(bool& gone) : StringStream("old"), gone_(gone) {}
        ~Watched() override { gone_ = true; }
        bool& gone_;
    };
    FakeFilterContext context;
    bool gone = false;
    auto filter = rewriter(context, 10, "", "");
    filter->adoptSource(std::make_unique<Watched>(gone));
    StringStream next("new");
    filter->setSource(next);
    EXPECT_TRUE(gone);
    EXPECT_EQ(drain(*filter), "new");
}

TEST(RawFilterChain, EachMemberReadsFromTheOneBefore) {
    FakeFilterContext context;
    StringStream source("one two three");
    RawFilterChain chain(context);
    // Appended before and after the source is set: both are linked.
    chain.append(rewriter(context, 100, "one", "two"));
    chain.setSource(source);
    chain.append(rewriter(context, 100, "two", "three"));
    chain.append(nullptr);
    EXPECT_EQ(chain.memberCount(), 2u);
    EXPECT_EQ(drain(chain), "three three three");
}

TEST(RawFilterChain, StartLoadsAndProcessesEveryMemberBeforeAnythingIsSent) {
    FakeFilterContext context;
    StringStream source("abc");
    RawFilterChain chain(context);
    chain.setSource(source);
    auto first = rewriter(context, 100, "a", "A");
    auto second = rewriter(context, 100, "b", "B");
    TestRawFilter* firstSeen = first.get();
    TestRawFilter* secondSeen = second.get();
    chain.append(std::move(first));
    chain.append(std::move(second));
    chain.start();
    EXPECT_EQ(firstSeen->processCount, 1);
    EXPECT_EQ(secondSeen->processCount, 1);
    EXPECT_EQ(drain(chain), "ABc");
}

TEST(RawFilterChain, TakesOverTheDecisionOfTheFirstMemberThatDecides) {
    class Redirecting : public RawFilter {
    public:
        Redirecting(const FilterContext& context, std::string target)
            : RawFilter(context, "Redirecting", true, 100), target_(std::move(target)) {}

    protected:
        void processBody() override { redirect(target_); }

    private:
        std::string target_;
    };
    FakeFilterContext context;
    StringStream source("body");
    RawFilterChain chain(context);
    chain.setSource(source);
    chain.append(std::make_unique<Redirecting>(context, "/first"));
    chain.append(std::make_unique<Redirecting>(context, "/second"));
    chain.start();
    EXPECT_EQ(chain.actionCode(), FilterAction::kRedirected);
    EXPECT_EQ(chain.redirectUrl(), "/first");
}

TEST(RawFilterChain, ABlockingMemberEndsTheChainsBody) {
    FakeFilterContext context;
    StringStream source("x BLOCK y");
    RawFilterChain chain(context);
    chain.setSource(source);
    chain.append(rewriter(context, 100, "x", "z"));
    chain.append(rewriter(context, 100, "", ""));
    EXPECT_EQ(drain(chain), "");
    EXPECT_EQ(chain.actionCode(), FilterAction::kBlocked);
}

TEST(RawFilterChain, AnEmptyChainPassesItsSource) {
    FakeFilterContext context;
    StringStream source("unchanged");
    RawFilterChain chain(context);
    chain.setSource(source);
    chain.start();
    EXPECT_EQ(drain(chain), "unchanged");
    EXPECT_EQ(chain.actionCode(), FilterAction::kNone);

    RawFilterChain withoutSource(context);
    EXPECT_EQ(drain(withoutSource), "");
}

TEST(HttpActionList, RunsItsMembersInOrderUntilOneDecides) {
    FakeFilterContext context;
    HttpActionList list(context);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.filterName(), "");
    EXPECT_TRUE(list.logging());
    list.append(std::make_unique<test::TestHttpAction>(context, "a", true, "", 0));
    list.append(std::make_unique<test::TestHttpAction>(context, "b", true, "/to/b", 0));
    list.append(std::make_unique<test::TestHttpAction>(context, "c", true, "", 404));
    HttpRequest request;
    list.onRequest(request);
    EXPECT_EQ(request.field(0).values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.actionCode(), FilterAction::kRedirected);
    EXPECT_EQ(list.redirectUrl(), "/to/b");

    HttpActionList responses(context);
    responses.append(std::make_unique<test::TestHttpAction>(context, "c", true, "", 404));
    responses.append(std::make_unique<test::TestHttpAction>(context, "d", true, "/d", 0));
    HttpResponse response;
    responses.onResponse(response);
    EXPECT_EQ(responses.actionCode(), 404);
    EXPECT_EQ(responses.redirectUrl(), "");
    EXPECT_EQ(response.field(0).values, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace zelk
