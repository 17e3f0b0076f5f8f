// The HTML stages that remove page content, on a 1 MB news front page that carries what
// they look for: a banner div and an ad table now and then, ad scripts and sponsored
// blocks behind marker comments. Each stage alone, and the Ad and Commented Block stages
// together, against the same page with no stage; bytes per second on one core.
// With BENCH_NEWS_PAGE naming a page that bench/make_news_page.py wrote, also that page
// as the proxy serves it: read from a RewrittenPage in the blocks a body is copied in,
// through the filters of bench/news_filters.cfg.
// Run by hand: cmake -B build/bench -DZELK_BENCH=ON, then build/bench/bench/removal_filters_bench.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "filters/ad_filter.h"
#include "filters/commented_block_filter.h"
#include "filters/search_engine_filter.h"
#include "html/html_rewriter.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/html_pages.h"

namespace zelk {
namespace {

// The news page with an ad block after every tenth teaser.
const std::string& adPage() {
    static const std::string page = [] {
        std::string news = test::newsPage();
        const std::string ads[] = {
            "<div id=\"sideAdvert\"><a href=\"http://ads.example/c\"><img "
            "src=\"http://ads.example/b.gif\" width=\"468\" height=\"60\"></a></div>\n",
            "<table class=\"box\"><tr><td>Advertisement</td></tr><tr><td><iframe "
            "src=\"http://ads.example/f\" width=\"300\" height=\"250\"></iframe></td></tr>"
            "</table>\n",
            "<script>OAS_AD('Right1');</script>\n",
            "<!-- begin sponsor -->\n<div class=\"links\"><a href=\"http://shop.example/\">Buy"
            "</a> <a href=\"http://bank.example/\">Borrow</a></div>\n",
        };
        std::string out;
        out.reserve(news.size() + news.size() / 10);
        std::size_t at = 0;
        int teaser = 0;
        for (std::size_t next = news.find("<div class=\"teaser\"", at); next != std::string::npos;
             next = news.find("<div class=\"teaser\"", at)) {
            out.append(news, at, next - at);
            if (++teaser % 10 == 0) out += ads[(teaser / 10) % 4];
            at = next + 1;
            out += '<';
        }
        out.append(news, at);
        return out;
    }();
    return page;
}

// Accepts and forgets everything, as a fast client would.
class Sink : public Stream {};

void rewriteBench(benchmark::State& state, bool ad, bool blocks, bool search) {
    const std::string& page = adPage();
    test::FakeFilterContext context(search ? "http://www.google.com/search?q=x"
                                           : "http://www.example.com/news");
    AdFilter adFilter;
    CommentedBlockFilter blockFilter;
    blockFilter.readSetting("id", "sponsor");
    SearchEngineFilter searchFilter;
    searchFilter.readSetting("delete_ads", "true");
    StringStream source(page);
    Sink sink;
    for (auto _ : state) {
        source.seek(0, Stream::kBegin);
        BufferedStream out(sink);
        TokenChain chain;
        if (ad) chain.append(adFilter.createHtmlStage(context));
        if (blocks) chain.append(blockFilter.createHtmlStage(context));
        if (search) chain.append(searchFilter.createHtmlStage(context));
        if (rewriteHtml(source, chain, out) != RewriteStatus::kComplete)
            state.SkipWithError("rewriting failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}

void BM_AdPageNoStage(benchmark::State& state) { rewriteBench(state, false, false, false); }
void BM_AdPageAdStage(benchmark::State& state) { rewriteBench(state, true, false, false); }
void BM_AdPageCommentedBlockStage(benchmark::State& state) {
    rewriteBench(state, false, true, false);
}
void BM_AdPageAdAndCommentedBlockStages(benchmark::State& state) {
    rewriteBench(state, true, true, false);
}
void BM_AdPageSearchEngineStage(benchmark::State& state) {
    rewriteBench(state, false, false, true);
}

// The page named by BENCH_NEWS_PAGE, empty when there is none.
const std::string& newsPageFile() {
    static const std::string page = [] {
        const char* path = std::getenv("BENCH_NEWS_PAGE");
        if (path == nullptr) return std::string();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return page;
}

void servedPageBench(benchmark::State& state, bool filters) {
    const std::string& page = newsPageFile();
    if (page.empty()) {
        state.SkipWithError("BENCH_NEWS_PAGE names no page");
        return;
    }
    test::FakeFilterContext context("http://127.0.0.1:8080/news.html");
    AdFilter adFilter;
    CommentedBlockFilter blockFilter;
    blockFilter.readSetting("id", "ad");
    blockFilter.readSetting("id", "sponsor");
    StringStream source(page);
    char block[16384];
    std::int64_t written = 0;
    for (auto _ : state) {
        source.seek(0, Stream::kBegin);
        auto pipeline = std::make_unique<HtmlPipeline>(context);
        if (filters) {
            pipeline->append(adFilter.createHtmlStage(context));
            pipeline->append(blockFilter.createHtmlStage(context));
        }
        RewrittenPage rewritten(std::move(pipeline), source);
        for (int n; (n = rewritten.read(block, sizeof block)) > 0;) written += n;
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}

void BM_ServedNewsPageNoStage(benchmark::State& state) { servedPageBench(state, false); }
void BM_ServedNewsPageAdAndCommentedBlockStages(benchmark::State& state) {
    servedPageBench(state, true);
}

BENCHMARK(BM_AdPageNoStage);
BENCHMARK(BM_AdPageAdStage);
BENCHMARK(BM_AdPageCommentedBlockStage);
BENCHMARK(BM_AdPageAdAndCommentedBlockStages);
BENCHMARK(BM_AdPageSearchEngineStage);
BENCHMARK(BM_ServedNewsPageNoStage);
BENCHMARK(BM_ServedNewsPageAdAndCommentedBlockStages);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
