// HTML rewriting on the response path: tokenizing a 1 MB news front page (about 1,800
// div, 630 img, 80 script and 4,500 links) and writing every token back out through the
// response buffer, with no stage, one stage that changes nothing, and a few. The figure
// that counts is bytes per second on one core for one stage.
// Run by hand: cmake -B build/bench -DZELK_BENCH=ON, then build/bench/bench/html_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "html/html_rewriter.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"
#include "support/runtime/html_pages.h"

namespace zelk {
namespace {

const std::string& newsPage() {
    static const std::string page = test::newsPage();
    return page;
}

const std::string& forumPage() {
    static const std::string page = test::forumPage(1000);
    return page;
}

// Accepts and forgets everything, as a fast client would.
class Sink : public Stream {};

void rewriteBench(benchmark::State& state, const std::string& page, int stages) {
    StringStream source(page);
    Sink sink;
    for (auto _ : state) {
        source.seek(0, Stream::kBegin);
        BufferedStream out(sink);
        TokenChain chain;
        for (int i = 0; i < stages; ++i) chain.append(std::make_unique<TokenStage>());
        if (rewriteHtml(source, chain, out) != RewriteStatus::kComplete)
            state.SkipWithError("rewriting failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}

void BM_NewsPageNoStage(benchmark::State& state) { rewriteBench(state, newsPage(), 0); }
void BM_NewsPageOneStage(benchmark::State& state) { rewriteBench(state, newsPage(), 1); }
void BM_NewsPageFourStages(benchmark::State& state) { rewriteBench(state, newsPage(), 4); }
void BM_ForumPageOneStage(benchmark::State& state) { rewriteBench(state, forumPage(), 1); }

// The tokenizer alone, every token given back at once.
void BM_NewsPageTokenizeOnly(benchmark::State& state) {
    const std::string& page = newsPage();
    StringStream source(page);
    for (auto _ : state) {
        source.seek(0, Stream::kBegin);
        HtmlTokenizer tokenizer(source);
        HtmlTokenPtr token;
        while (tokenizer.nextToken(token)) tokenizer.recycle(std::move(token));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}

BENCHMARK(BM_NewsPageNoStage);
BENCHMARK(BM_NewsPageOneStage);
BENCHMARK(BM_NewsPageFourStages);
BENCHMARK(BM_ForumPageOneStage);
BENCHMARK(BM_NewsPageTokenizeOnly);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
