// The Image Filter's HTML stage on the 1 MB news front page of the tokenizer's tests
// (about 630 pictures inside links, 80 inline scripts, a few thousand links): once with
// a rule that looks at every image's source, once with one that needs sizes, against an
// unchanged stage as the baseline. The figure that counts is bytes per second on one core.
// Run by hand: cmake -B build/bench -DZELK_BENCH=ON, then build/bench/bench/image_filter_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "filters/image_filter.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/html_pages.h"

namespace zelk {
namespace {

const std::string& newsPage() {
    static const std::string page = test::newsPage();
    return page;
}

ImageFilter imageFilter(std::string_view extra) {
    ImageFilter filter;
    filter.reset();
    for (std::string_view line :
         {"enabled = true", "include = *", "src_include = ads.example-ads.com",
          "src_include = */banners/*", "keep_same_domain = true"}) {
        std::size_t equals = line.find(" = ");
        filter.readSetting(line.substr(0, equals), line.substr(equals + 3));
    }
    if (!extra.empty()) {
        std::size_t equals = extra.find(" = ");
        filter.readSetting(extra.substr(0, equals), extra.substr(equals + 3));
    }
    return filter;
}

void pageBench(benchmark::State& state, const ImageFilter* filter) {
    test::FakeFilterContext context("http://www.example-news.com/");
    char buffer[16384];
    StringStream source(newsPage());
    for (auto _ : state) {
        source.seek(0, Stream::kBegin);
        auto pipeline = std::make_unique<HtmlPipeline>(context);
        if (filter) {
            pipeline->append(filter->createHtmlStage(context));
        } else {
            pipeline->append(std::make_unique<HtmlStage>(context, "", false));
        }
        RewrittenPage page(std::move(pipeline), source);
        while (page.read(buffer, sizeof buffer) > 0) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(newsPage().size()));
}

void BM_NewsPageUnchangedStage(benchmark::State& state) { pageBench(state, nullptr); }
void BM_NewsPageImageFilter(benchmark::State& state) {
    static const ImageFilter filter = imageFilter({});
    pageBench(state, &filter);
}
void BM_NewsPageImageFilterExactSizes(benchmark::State& state) {
    static const ImageFilter filter = [] {
        ImageFilter sized = imageFilter("size_match = exact");
        sized.readSetting("size_list", "468x60\n728x90\n300x250\n1x1");
        return sized;
    }();
    pageBench(state, &filter);
}

BENCHMARK(BM_NewsPageUnchangedStage);
BENCHMARK(BM_NewsPageImageFilter);
BENCHMARK(BM_NewsPageImageFilterExactSizes);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
