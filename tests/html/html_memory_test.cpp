// A page that never closes what a stage holds back, or that is one endless text, comment
// or tag, must not make the proxy grow: each case streams 100 MB (or 32 MB where only the
// tokenizer holds anything) through the tokenizer and a holding stage, and the heap may
// not grow by more than kBound on the way. The page must still come out whole.
//
// The heap is measured by counting every allocation of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "html/html_rewriter.h"
#include "support/generating_stream.h"

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Room before each block for its size, keeping the alignment of the default new.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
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

// Checks the output against the bytes the page was made of, without keeping it.
class ExpectedOutput : public Stream {
public:
    ExpectedOutput(std::string prefix, std::string pattern)
        : prefix_(std::move(prefix)), pattern_(std::move(pattern)) {}

    int write(const char* data, int count) override {
        for (int i = 0; i < count; ++i) {
            std::size_t p = static_cast<std::size_t>(written_++);
            char expected =
                p < prefix_.size() ? prefix_[p] : pattern_[(p - prefix_.size()) % pattern_.size()];
            if (data[i] != expected && firstWrong_ < 0) firstWrong_ = written_ - 1;
        }
        return count;
    }

    std::int64_t written() const { return written_; }
    std::int64_t firstWrong() const { return firstWrong_; }

private:
    std::string prefix_;
    std::string pattern_;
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
    const char* name;
    std::string prefix;
    std::string pattern;
    std::int64_t size;
};

TEST(HtmlMemory, AnEndlessPageDoesNotGrowTheHeapBeyondTheBound) {
    constexpr std::int64_t kMegabyte = 1024 * 1024;
    const Endless cases[] = {
        {"unclosed script", "<html><body><script>",
         "var a = '<b>x</b>'; if (a < b) { c = \"</scrip\"; } // it's\n", 100 * kMegabyte},
        {"unclosed table", "<html><body><table>",
         "<tr><td class=c>cell</td><td><a href=\"/x\">link</a></td></tr>\n", 100 * kMegabyte},
        {"endless attribute value", "<p><img alt=\"", "an endless value ", 32 * kMegabyte},
        {"endless comment", "<p><!--", "comment <b>text</b> - ", 32 * kMegabyte},
        {"endless text", "<p>", "text & more text ", 32 * kMegabyte},
        {"endless tag", "<p><img", " a=b c='d'", 32 * kMegabyte},
        {"endless value inside a held table", "<table><tr><td><img alt='", "endless ",
         32 * kMegabyte},
    };
    for (const Endless& page : cases) {
        SCOPED_TRACE(page.name);
        fakes::GeneratingStream body(page.prefix, page.pattern, page.size);
        ExpectedOutput out(page.prefix, page.pattern);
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
}

}  // namespace
}  // namespace zelk
