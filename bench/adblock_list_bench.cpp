// Block lists in the Adblock syntax: reading a generated list of 60,000 rules shaped like
// the public ones (mostly "||host^", some with paths, some plain path patterns, a few
// exceptions, comments and rules that are skipped), and the cost per request of matching
// typical URLs against the loaded rules.
// Run by hand: cmake -DZELK_BENCH=ON, then build/<preset>/bench/adblock_list_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "filter/adblock_list.h"
#include "http/url.h"

namespace zelk {
namespace {

constexpr int kRules = 60000;

std::string adHost(int i) {
    static const char* kWords[] = {"ads",   "adserver", "banner", "track", "pixel",
                                   "stats", "click",    "media",  "cdn",   "promo"};
    static const char* kTlds[] = {".com", ".net", ".de", ".co.uk", ".org", ".info"};
    return std::string(kWords[i % 10]) + std::to_string(i / 10 % 100) + ".adnet" +
           std::to_string(i / 1000) + kTlds[i % 6];
}

// Of every 100 rules: 85 "||host^", 6 "||host/path", 3 plain paths, 2 exceptions, 2 with
// options and 2 element hiding (both skipped); a comment every 500 lines.
std::string generatedList() {
    static const char* kPaths[] = {"/ads/", "/banner/", "/adframe.", "/track/pixel", "/promo_"};
    std::string text = "[Adblock Plus 2.0]\n! Title: generated\n";
    for (int i = 0; i < kRules; ++i) {
        int kind = i % 100;
        if (i % 500 == 0) text += "! section " + std::to_string(i) + "\n";
        if (kind < 85) {
            text += "||" + adHost(i) + "^\n";
        } else if (kind < 91) {
            text += "||" + adHost(i) + kPaths[i % 5] + "*\n";
        } else if (kind < 94) {
            text += std::string(kPaths[i % 5]) + std::to_string(i) + "/*\n";
        } else if (kind < 96) {
            text += "@@||" + adHost(i - 50) + "/allowed/\n";
        } else if (kind < 98) {
            text += "||" + adHost(i) + "^$third-party\n";
        } else {
            text += adHost(i) + "##.ad-box\n";
        }
    }
    return text;
}

void BM_ReadList(benchmark::State& state) {
    std::string text = generatedList();
    for (auto _ : state) {
        BlockListRules rules = readAdblockList(text);
        benchmark::DoNotOptimize(rules.taken);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["rules"] = kRules;
}
BENCHMARK(BM_ReadList)->Unit(benchmark::kMillisecond);

// Typical URLs: neither host nor path listed (twice), a listed host, a subdomain of one, a
// path that a path rule names, an exception; and a path that holds the word that hundreds
// of path rules share.
const std::vector<Url>& requestUrls() {
    static const std::vector<Url> urls = {
        Url("http://www.example.com/index.html"),
        Url("http://static.news-site.example/img/2024/photo.jpg?w=640"),
        Url("http://" + adHost(4242) + "/x.gif"),
        Url("http://cdn." + adHost(10) + "/lib/script.js"),
        Url("http://shop.example.org/ads/123/banner.png"),
        Url("http://" + adHost(1194) + "/allowed/x"),
        Url("http://static.news-site.example/img/2024/ads/photo.jpg?w=640"),
    };
    return urls;
}

// The first six in turn.
void BM_MatchRequest(benchmark::State& state) {
    BlockListRules rules = readAdblockList(generatedList());
    const std::vector<Url>& urls = requestUrls();
    const std::size_t count = urls.size() - 1;
    std::size_t i = 0;
    int blocked = 0;
    for (auto _ : state) {
        const Url& url = urls[i++ % count];
        blocked += rules.blocks(url);
    }
    benchmark::DoNotOptimize(blocked);
}
BENCHMARK(BM_MatchRequest);

// Each of the URLs above on its own (the argument is its place in the list).
void BM_MatchUrl(benchmark::State& state) {
    BlockListRules rules = readAdblockList(generatedList());
    const Url& url = requestUrls()[static_cast<std::size_t>(state.range(0))];
    int blocked = 0;
    for (auto _ : state) blocked += rules.blocks(url);
    benchmark::DoNotOptimize(blocked);
    state.SetLabel(url.host() + url.path());
}
BENCHMARK(BM_MatchUrl)->DenseRange(0, 6);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
