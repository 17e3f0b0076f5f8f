// A page that never closes what a stage holds back, or that is one endless text, comment
// or tag, must not make the proxy grow: each case streams a page of 100 MB, or of a few
// megabytes where a limit is reached at once, through the tokenizer and a holding stage,
// and the heap may not grow by more than kBound on the way. The page must still come out
// whole.
//
// The heap is measured by counting every allocation of this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "html/html_rewriter.h"
#include "runtime/string_stream.h"
#include "support/runtime/html_pages.h"

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::int64_t> allocations{0};

// Room before each block for its size, keeping the alignment of the default new.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    ++allocations;
    std::int64_t live = liveBytes += static_cast<std::int64_t>(size);
    std::int64_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void release(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    liveBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace zelk {
namespace {

// What the rewriting of one response may add to the heap at most: the tokenizer's block
// and token in progress (a few hundred kilobytes at worst), a stage's queue of at most
// TokenStage::kHoldLimit bytes of tokens counted by footprint, and the allocator's
// rounding of all that.
constexpr std::int64_t kBound = 4 * 1024 * 1024;

// A page made of a prefix and a pattern repeated up to a total size, which checks what
// is written against itself without keeping either. Reads and checks go by block, so that
// hundreds of megabytes pass quickly even in a sanitizer build.
class EndlessPage {
public:
    EndlessPage(std::string prefix, const std::string& pattern, std::int64_t total)
        : prefix_(std::move(prefix)), total_(total) {
        while (block_.size() < 64 * 1024) block_ += pattern;
        period_ = pattern.size();
    }

    std::int64_t total() const { return total_; }

    // The bytes at offset, up to count, into out; the number given.
    std::size_t bytesAt(std::int64_t offset, char* out, std::size_t count) const {
        std::size_t n = 0;
        while (n < count && offset < total_) {
            std::size_t piece;
            const char* from;
            if (offset < static_cast<std::int64_t>(prefix_.size())) {
                from = prefix_.data() + offset;
                piece = prefix_.size() - static_cast<std::size_t>(offset);
            } else {
                std::size_t at = static_cast<std::size_t>(offset) - prefix_.size();
                at %= period_;
                from = block_.data() + at;
                piece = block_.size() - at;
            }
            piece = std::min({piece, count - n, static_cast<std::size_t>(total_ - offset)});
            std::memcpy(out + n, from, piece);
            n += piece;
            offset += static_cast<std::int64_t>(piece);
        }
        return n;
    }

private:
    std::string prefix_;
    std::string block_;  // the pattern repeated, whole
    std::size_t period_;
    std::int64_t total_;
};

class PageBody : public Stream {
public:
    explicit PageBody(const EndlessPage& page) : page_(page) {}
    int read(char* buffer, int count) override {
        std::size_t n = page_.bytesAt(read_, buffer, static_cast<std::size_t>(count));
        read_ += static_cast<std::int64_t>(n);
        return static_cast<int>(n);
    }

private:
    const EndlessPage& page_;
    std::int64_t read_ = 0;
};

// Checks the output against the page, without keeping it.
class ExpectedOutput : public Stream {
public:
    explicit ExpectedOutput(const EndlessPage& page) : page_(page), expected_(kBlock) {}

    int write(const char* data, int count) override {
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(count)) {
            std::size_t n = page_.bytesAt(written_, expected_.data(),
                                          std::min(kBlock, static_cast<std::size_t>(count) - done));
            if (n == 0 || std::memcmp(data + done, expected_.data(), n) != 0) {
                if (firstWrong_ < 0) firstWrong_ = written_;
                n = n == 0 ? static_cast<std::size_t>(count) - done : n;
            }
            done += n;
            written_ += static_cast<std::int64_t>(n);
        }
        return count;
    }

    std::int64_t written() const { return written_; }
    // The offset of the first block that differed, -1 when none did.
    std::int64_t firstWrong() const { return firstWrong_; }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    const EndlessPage& page_;
    std::vector<char> expected_;
    std::int64_t written_ = 0;
    std::int64_t firstWrong_ = -1;
};

bool isTag(const HtmlToken& token, const std::string& name, bool end) {
    if (token.kind() != HtmlToken::kTag) return false;
    const auto& tag = static_cast<const HtmlTag&>(token);
    return tag.name() == name && tag.isEndTag() == end;
}

// Holds every script and table until its end tag to drop it, the way filters remove
// elements, and hands on what it held when it has to give up.
class ElementRemover : public TokenStage {
public:
    std::size_t mostHeld = 0;

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        std::string name;
        if (isTag(*token, "script", false)) name = "script";
        if (isTag(*token, "table", false)) name = "table";
        if (name.empty()) return true;
        queueToken(std::move(token));
        Hold hold = holdUntil([&](const HtmlToken& t) {
            mostHeld = std::max(mostHeld, heldBytes());
            return isTag(t, name, true);
        });
        if (hold == Hold::kFound) {
            dropQueued();
            token = std::make_unique<HtmlComment>(" removed ");
            return true;
        }
        return takeQueued(token);
    }
};

struct Endless {
    const char* name;  // also the test's name
    std::string prefix;
    std::string pattern;
    std::int64_t size;
};

constexpr std::int64_t kMegabyte = 1024 * 1024;

// One test each, so that they can run side by side.
class HtmlMemory : public testing::TestWithParam<Endless> {};

TEST_P(HtmlMemory, AnEndlessPageDoesNotGrowTheHeapBeyondTheBound) {
    const Endless& page = GetParam();
    EndlessPage endless(page.prefix, page.pattern, page.size);
    PageBody body(endless);
    ExpectedOutput out(endless);
    TokenChain chain;
    auto remover = std::make_unique<ElementRemover>();
    ElementRemover& stage = *remover;
    chain.append(std::move(remover));

    std::int64_t before = liveBytes.load();
    peakBytes = before;
    EXPECT_EQ(rewriteHtml(body, chain, out), RewriteStatus::kComplete);
    std::int64_t growth = peakBytes.load() - before;

    EXPECT_EQ(out.written(), page.size);
    EXPECT_EQ(out.firstWrong(), -1);
    EXPECT_LE(stage.mostHeld, TokenStage::kHoldLimit);
    EXPECT_LT(growth, kBound);
    std::printf("%s: the heap grew by at most %lld KB\n", page.name,
                static_cast<long long>(growth / 1024));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HtmlMemory,
    testing::Values(
        Endless{"UnclosedScript", "<html><body><script>",
                "var a = '<b>x</b>'; if (a < b) { c = \"</scrip\"; } // it's\n", 100 * kMegabyte},
        Endless{"UnclosedTable", "<html><body><table>",
                "<tr><td class=c>cell</td><td><a href=\"/x\">link</a></td></tr>\n", 16 * kMegabyte},
        // The limits are reached within a few megabytes.
        Endless{"EndlessAttributeValue", "<p><img alt=\"", "an endless value ", 8 * kMegabyte},
        Endless{"EndlessComment", "<p><!--", "comment <b>text</b> - ", 8 * kMegabyte},
        Endless{"EndlessText", "<p>", "text & more text ", 8 * kMegabyte},
        Endless{"EndlessTag", "<p><img", " a=b c='d'", 8 * kMegabyte},
        Endless{"EndlessValueInsideAHeldTable", "<table><tr><td><img alt='", "endless ",
                8 * kMegabyte}),
    [](const testing::TestParamInfo<Endless>& row) { return std::string(row.param.name); });

TEST(HtmlRewriting, AllocatesPerPageAndNotPerToken) {
    // The tokens written go back to the tokenizer and are reused, so a page of some 30,000
    // tokens costs a few dozen allocations, most of them while the first tokens' strings
    // grow.
    const std::string page = test::newsPage();
    StringStream body(page);
    Stream sink;
    TokenChain chain;
    chain.append(std::make_unique<TokenStage>());
    std::int64_t before = allocations.load();
    EXPECT_EQ(rewriteHtml(body, chain, sink), RewriteStatus::kComplete);
    EXPECT_LT(allocations.load() - before, 200);
}

}  // namespace
}  // namespace zelk
