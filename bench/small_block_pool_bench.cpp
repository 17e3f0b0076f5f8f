// SmallBlockPool against the plain heap under several threads, for the question whether
// the program's small allocations should go through the pool.
//   cmake --preset default -DZELK_BENCH=ON && cmake --build build/default
//   build/default/bench/small_block_pool_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "runtime/small_block_pool.h"

namespace {

using zelk::SmallBlockPool;

// Sizes a request handler asks for: header strings, list nodes, small objects.
constexpr std::size_t kSizes[] = {24,  48, 16,  100, 32, 200, 64,  8,
                                  130, 40, 250, 56,  90, 20,  160, 72};
constexpr int kBatch = 16;

struct Heap {
    static void* allocate(std::size_t size) { return std::malloc(size); }
    static void release(void* pointer) { std::free(pointer); }
};

struct Pool {
    static void* allocate(std::size_t size) { return SmallBlockPool::process().allocate(size); }
    static void release(void* pointer) { SmallBlockPool::process().release(pointer); }
};

// A batch allocated, touched and freed in order: short-lived objects of one request.
template <class Allocator>
void batchThenFree(benchmark::State& state) {
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = Allocator::allocate(kSizes[i]);
            std::memset(blocks[i], i, 8);
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i) Allocator::release(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One allocation freed at once: a temporary string.
template <class Allocator>
void allocateFree(benchmark::State& state) {
    std::size_t size = kSizes[state.thread_index() % kBatch];
    for (auto _ : state) {
        void* block = Allocator::allocate(size);
        benchmark::DoNotOptimize(block);
        Allocator::release(block);
    }
    state.SetItemsProcessed(state.iterations());
}

// Blocks freed by another thread than the one that took them, as when a request handler
// hands a buffer to the pool of kept connections.
template <class Allocator>
void crossThreadFree(benchmark::State& state) {
    static void* shared[64][kBatch];
    int slot = state.thread_index();
    int partner = slot ^ 1;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            Allocator::release(__atomic_exchange_n(&shared[partner][i], nullptr, __ATOMIC_ACQ_REL));
            void* block = Allocator::allocate(kSizes[i]);
            Allocator::release(__atomic_exchange_n(&shared[slot][i], block, __ATOMIC_ACQ_REL));
        }
    }
    if (state.thread_index() == 0) {
        for (auto& row : shared) {
            for (void*& block : row)
                Allocator::release(__atomic_exchange_n(&block, nullptr, __ATOMIC_ACQ_REL));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void threads(benchmark::internal::Benchmark* benchmark) {
    benchmark->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

BENCHMARK_TEMPLATE(batchThenFree, Heap)->Apply(threads);
BENCHMARK_TEMPLATE(batchThenFree, Pool)->Apply(threads);
BENCHMARK_TEMPLATE(allocateFree, Heap)->Apply(threads);
BENCHMARK_TEMPLATE(allocateFree, Pool)->Apply(threads);
BENCHMARK_TEMPLATE(crossThreadFree, Heap)->Apply(threads);
BENCHMARK_TEMPLATE(crossThreadFree, Pool)->Apply(threads);

}  // namespace

BENCHMARK_MAIN();
