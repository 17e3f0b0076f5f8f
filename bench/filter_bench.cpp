// URL lists and the filter manager on the per-request path: matching typical request URLs
// against a list of 60,000 ad-server hosts (the size of a large public list), and many
// handler threads running the HTTP matching pass at once.
// Run by hand: cmake -DZELK_BENCH=ON, then build/<preset>/bench/filter_bench.
//
// The threaded passes report CPU time per pass (what a pass costs each thread; it grows
// when threads contend for shared memory) and real time per pass per thread (it also
// grows when the threads outnumber the cores). "Locked" runs the same pass inside one
// global mutex, as a single lock held for the whole pass would.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filter/filter_manager.h"
#include "filter/url_list.h"
#include "http/http_message.h"

namespace zelk {
namespace {

constexpr int kHostTemplates = 60000;

// Host names shaped like those of public ad-server lists: a label or two before a
// registered domain, spread over many domains.
std::string adHost(int i) {
    static const char* kWords[] = {"ads",   "adserver", "banner", "track", "pixel",
                                   "stats", "click",    "media",  "cdn",   "promo"};
    static const char* kTlds[] = {".com", ".net", ".de", ".co.uk", ".org", ".info"};
    return std::string(kWords[i % 10]) + std::to_string(i / 10 % 100) + ".adnet" +
           std::to_string(i / 1000) + kTlds[i % 6];
}

UrlList adServerList(bool wildcards) {
    UrlList list;
    std::string lines;
    for (int i = 0; i < kHostTemplates; ++i) {
        lines += wildcards ? "*." + adHost(i) : adHost(i);
        lines += "\n";
    }
    list.setIncludeLines(lines);
    return list;
}

// Pages, images and scripts of ordinary sites, a few of them on listed ad servers.
const std::vector<Url>& typicalUrls() {
    static const std::vector<Url> urls = [] {
        std::vector<Url> list;
        for (const char* text : {
                 "http://www.example.com/news/2026/12/article.html?id=4711&ref=front",
                 "http://static.example.com/css/site.css",
                 "http://img.news-portal.co.uk/photos/2026/lead.jpg",
                 "http://www.shop.de/produkte/kategorie/seite-2.html",
                 "http://ads42.adnet7.com/banner/728x90.gif",
                 "http://cdn.jsdelivr.net/npm/library@1.2.3/dist/lib.min.js",
                 "http://forum.example.org/viewtopic.php?t=12345",
                 "http://www.track3.adnet12.net/pixel.gif?u=abc",
                 "http://a.b/",
                 "http://en.wikipedia.org/wiki/Proxy_server",
             }) {
            list.emplace_back(text);
        }
        return list;
    }();
    return urls;
}

void matchList(benchmark::State& state, bool wildcards) {
    static const UrlList hosts = adServerList(false);
    static const UrlList wildcardHosts = adServerList(true);
    const UrlList& list = wildcards ? wildcardHosts : hosts;
    const std::vector<Url>& urls = typicalUrls();
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.matches(urls[i % urls.size()]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UrlListMatches60000Hosts(benchmark::State& state) { matchList(state, false); }
BENCHMARK(BM_UrlListMatches60000Hosts);
// How the machine itself scales on work that shares nothing but read-only memory: the
// yardstick for the threaded passes below.
BENCHMARK(BM_UrlListMatches60000Hosts)->Threads(15)->Threads(32);

// For comparison: the same hosts as "*." wildcards, which only the 32 suffix buckets
// index (about 1,900 templates to try per URL).
void BM_UrlListMatches60000WildcardHosts(benchmark::State& state) { matchList(state, true); }
BENCHMARK(BM_UrlListMatches60000WildcardHosts);

// A filter class of the kind the request head meets: an HTTP action for the URLs of its
// list.
class BenchFilter : public Filter {
public:
    std::string_view typeName() const override { return "Bench Filter"; }
    std::unique_ptr<Filter> clone() const override { return std::make_unique<BenchFilter>(*this); }
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override {
        if (!matchesUrl(context)) return nullptr;
        return std::make_unique<HttpAction>(context, name(), logging());
    }
};

class BenchContext : public FilterContext {
public:
    const Url& requestUrl() const override { return *url; }
    const Url& referrerUrl() const override { return referrer; }
    const std::string& userName() const override { return user; }
    std::string requestContentType() const override { return requestHead.get("Content-Type"); }
    std::string responseContentType() const override { return responseHead.get("Content-Type"); }

    const Url* url = nullptr;
    Url referrer;
    std::string user;
    HttpRequest requestHead;
    HttpResponse responseHead;
};

// A filter list as a user might keep it: a blacklist of the 60,000 hosts and ten filters
// that work everywhere or on a few sites.
FilterManager& benchManager() {
    static FilterManager* manager = [] {
        auto* m = new FilterManager;
        m->registerType("Bench Filter", [] { return std::make_unique<BenchFilter>(); });
        FilterManager::Editing editing(*m);
        Filter* blacklist = m->create("Bench Filter", "Ad servers");
        blacklist->urls() = adServerList(false);
        for (int i = 0; i < 10; ++i) {
            Filter* filter = m->create("Bench Filter", "Filter " + std::to_string(i));
            if (i % 2 == 1) filter->readSetting("include_list", "example.com\nshop.de/produkte/");
        }
        return m;
    }();
    return *manager;
}

std::mutex passLock;

void matchPasses(benchmark::State& state, bool locked) {
    FilterManager& manager = benchManager();
    const std::vector<Url>& urls = typicalUrls();
    BenchContext context;
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        context.url = &urls[i % urls.size()];
        ++i;
        HttpActionList list(context);
        if (locked) {
            std::lock_guard guard(passLock);
            manager.matchHttp(context, list);
        } else {
            manager.matchHttp(context, list);
        }
        benchmark::DoNotOptimize(list.memberCount());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MatchHttpPass(benchmark::State& state) { matchPasses(state, false); }
BENCHMARK(BM_MatchHttpPass)->ThreadRange(1, 32)->Threads(15);
BENCHMARK(BM_MatchHttpPass)->ThreadRange(1, 32)->Threads(15)->UseRealTime();

void BM_MatchHttpPassLocked(benchmark::State& state) { matchPasses(state, true); }
BENCHMARK(BM_MatchHttpPassLocked)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
