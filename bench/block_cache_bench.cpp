// The block cache on the per-request path: every GET with filtering on asks it before any
// filter runs, so a lookup must stay cheap however many decisions it holds. Measured with
// 100,000 entries, spread over as many hosts (a long week of blocked ad servers) or all on
// one host (one site whose many paths were blocked), for requests it answers and requests
// it does not, and with many handler threads asking at once.
// Run by hand: cmake -DZELK_BENCH=ON, then build/<preset>/bench/block_cache_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "filter/block_cache.h"

namespace zelk {
namespace {

constexpr int kEntries = 100000;

std::string adHost(int i) {
    static const char* kWords[] = {"ads", "adserver", "banner", "track", "pixel"};
    return std::string(kWords[i % 5]) + std::to_string(i / 5 % 100) + ".adnet" +
           std::to_string(i / 500) + ".com";
}

BlockCache& manyHosts() {
    static BlockCache* cache = [] {
        auto* c = new BlockCache(0);
        BlockCache::Entry entry;
        entry.filter = "Ad servers";
        for (int i = 0; i < kEntries; ++i) {
            c->store(Url("http://" + adHost(i) + "/banner/728x90.gif?id=" + std::to_string(i)), "",
                     entry);
        }
        return c;
    }();
    return *cache;
}

BlockCache& oneHost() {
    static BlockCache* cache = [] {
        auto* c = new BlockCache(0);
        BlockCache::Entry entry;
        entry.filter = "Site";
        for (int i = 0; i < kEntries; ++i) {
            c->store(Url("http://www.example.com/a/" + std::to_string(i * 7) + "/x"), "", entry);
        }
        return c;
    }();
    return *cache;
}

void lookups(benchmark::State& state, BlockCache& cache, const std::vector<Url>& urls) {
    std::size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        hits += cache.lookup(urls[i], "").has_value();
        if (++i == urls.size()) i = 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}

std::vector<Url> urls(std::initializer_list<const char*> texts) {
    std::vector<Url> list;
    for (const char* text : texts) list.emplace_back(text);
    return list;
}

void BM_LookupManyHostsMiss(benchmark::State& state) {
    static const std::vector<Url> list =
        urls({"http://www.example.com/news/2026/12/article.html?id=4711&ref=front",
              "http://static.example.com/css/site.css",
              "http://img.news-portal.co.uk/photos/2026/lead.jpg",
              "http://cdn.jsdelivr.net/npm/library@1.2.3/dist/lib.min.js"});
    lookups(state, manyHosts(), list);
}
BENCHMARK(BM_LookupManyHostsMiss);
BENCHMARK(BM_LookupManyHostsMiss)->Threads(8)->Threads(32);

void BM_LookupManyHostsHit(benchmark::State& state) {
    static const std::vector<Url> list = [] {
        std::vector<Url> l;
        for (int i = 0; i < 64; ++i) {
            l.emplace_back("http://" + adHost(i * 1499 % kEntries) + "/banner/728x90.gif");
        }
        return l;
    }();
    lookups(state, manyHosts(), list);
}
BENCHMARK(BM_LookupManyHostsHit);

void BM_LookupOneHostOfManyPaths(benchmark::State& state) {
    // Below a stored path, between two stored paths, and before all of them.
    static const std::vector<Url> list =
        urls({"http://www.example.com/a/7000/x/deeper/page.html", "http://www.example.com/a/7001/x",
              "http://www.example.com/a/69993/x", "http://www.example.com/about.html"});
    lookups(state, oneHost(), list);
}
BENCHMARK(BM_LookupOneHostOfManyPaths);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
