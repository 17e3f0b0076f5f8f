// The traffic logger on the request path: what a finished transfer costs the handler
// thread that reports it, with 1 to 16 threads reporting at once, over a day of 5,000
// hosts and 4 users. "WhileSaving" runs the same with a thread that saves the day's
// file (merge, write, sync, rename) over and over, as the save task would if it ran all
// the time: a report must not wait for a save, so the two should cost about the same.
// Run by hand: cmake -DZELK_BENCH=ON, then build/<preset>/bench/traffic_bench.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/file_system.h"
#include "traffic/traffic_logger.h"

namespace zelk {
namespace {

constexpr int kHosts = 5000;

const std::vector<std::string>& hosts() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (int i = 0; i < kHosts; ++i) {
            list.push_back("www" + std::to_string(i % 7) + ".site" + std::to_string(i) + ".com");
        }
        return list;
    }();
    return names;
}

const std::string kUsers[] = {"", "fred", "barney", "wilma"};

// One logger for the whole run, in a directory of its own, with its day filled.
struct Fixture {
    Fixture() : directory(tempFileName() + "D") {
        std::filesystem::create_directory(directory);
        logger.setDirectory(directory);
        for (int i = 0; i < kHosts; ++i) logger.recordTransfer(hosts()[i], kUsers[i % 4], 1, 1);
        logger.save();
    }
    ~Fixture() {
        logger.setDirectory({});
        std::filesystem::remove_all(directory);
    }
    std::string directory;
    TrafficLogger logger;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void report(benchmark::State& state) {
    TrafficLogger& logger = fixture().logger;
    unsigned i = static_cast<unsigned>(state.thread_index()) * 7919u;
    for (auto _ : state) {
        logger.recordTransfer(hosts()[i % kHosts], kUsers[i % 4], 15000, 600);
        ++i;
    }
}

void BM_RecordTransfer(benchmark::State& state) { report(state); }
BENCHMARK(BM_RecordTransfer)->ThreadRange(1, 16)->UseRealTime();

std::atomic<int> savers{0};
std::atomic<long> saves{0};
std::thread saver;

void startSaving(const benchmark::State&) {
    savers = 1;
    saves = 0;
    saver = std::thread([] {
        while (savers.load()) {
            fixture().logger.save();
            ++saves;
        }
    });
}

void stopSaving(const benchmark::State&) {
    savers = 0;
    saver.join();
}

void BM_RecordTransferWhileSaving(benchmark::State& state) {
    report(state);
    if (state.thread_index() == 0) state.counters["saves"] = static_cast<double>(saves.load());
}
BENCHMARK(BM_RecordTransferWhileSaving)
    ->ThreadRange(1, 16)
    ->UseRealTime()
    ->Setup(startSaving)
    ->Teardown(stopSaving);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
