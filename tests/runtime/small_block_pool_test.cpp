#include "runtime/small_block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

namespace zelk {
namespace {

TEST(SmallBlockPool, ChoosesTheSmallestClassThatFits) {
    struct Row {
        std::size_t size;
        int sizeClass;
    };
    for (Row row : {Row{0, 0}, Row{1, 0}, Row{32, 0}, Row{33, 1}, Row{64, 1}, Row{65, 2},
                    Row{128, 2}, Row{129, 3}, Row{256, 3}, Row{257, -1}, Row{4096, -1}}) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(SmallBlockPool::classFor(row.size), row.sizeClass);
    }
}

TEST(SmallBlockPool, TakesBlocksFromTheClassAndReturnsThemToIt) {
    auto pool = std::make_unique<SmallBlockPool>();
    for (int k = 0; k < SmallBlockPool::kClassCount; ++k) {
        SCOPED_TRACE(k);
        int full = SmallBlockPool::blockCount(k);
        EXPECT_EQ(pool->freeBlocks(k), full);
        void* block = pool->allocate(SmallBlockPool::blockSize(k));
        EXPECT_TRUE(pool->owns(block));
        EXPECT_EQ(pool->freeBlocks(k), full - 1);
        pool->release(block);
        EXPECT_EQ(pool->freeBlocks(k), full);
    }
}

TEST(SmallBlockPool, LargeRequestsAndAnEmptyClassFallBackToTheHeap) {
    auto pool = std::make_unique<SmallBlockPool>();
    void* large = pool->allocate(257);
    EXPECT_FALSE(pool->owns(large));
    pool->release(large);

    const int count = SmallBlockPool::blockCount(3);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < count; ++i) {
        auto* block = static_cast<unsigned char*>(pool->allocate(200));
        ASSERT_TRUE(pool->owns(block));
        std::memset(block, i, 256);  // a block overlapping another would be caught below
        blocks.push_back(block);
    }
    EXPECT_EQ(pool->freeBlocks(3), 0);
    void* spill = pool->allocate(256);
    EXPECT_FALSE(pool->owns(spill));
    EXPECT_EQ(pool->freeBlocks(2), SmallBlockPool::blockCount(2));
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < 256; ++j) ASSERT_EQ(blocks[i][j], static_cast<unsigned char>(i));
        pool->release(blocks[i]);
    }
    pool->release(spill);
    pool->release(nullptr);
    EXPECT_EQ(pool->freeBlocks(3), count);
}

TEST(SmallBlockPool, AfterTeardownUsesTheHeapAndIgnoresItsOwnBlocks) {
    alignas(SmallBlockPool) static unsigned char storage[sizeof(SmallBlockPool)];
    auto* pool = new (storage) SmallBlockPool;
    void* block = pool->allocate(16);
    ASSERT_TRUE(pool->owns(block));
    pool->~SmallBlockPool();
    EXPECT_FALSE(pool->alive());
    void* late = pool->allocate(16);
    EXPECT_FALSE(pool->owns(late));
    pool->release(late);
    pool->release(block);
}

TEST(SmallBlockPool, ServesSeveralThreadsWithoutSharingABlock) {
    auto pool = std::make_unique<SmallBlockPool>();
    auto work = [&pool](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::pair<unsigned char*, std::size_t>> held;
        for (int i = 0; i < 20000; ++i) {
            if (held.size() < 64 && (held.empty() || random() % 3 != 0)) {
                std::size_t size = 1 + random() % 300;
                auto* block = static_cast<unsigned char*>(pool->allocate(size));
                std::memset(block, static_cast<int>(seed), size);
                held.emplace_back(block, size);
            } else {
                auto [block, size] = held.back();
                held.pop_back();
                for (std::size_t j = 0; j < size; ++j) {
                    if (block[j] != static_cast<unsigned char>(seed)) {
                        ADD_FAILURE() << "block shared between threads";
                        break;
                    }
                }
                pool->release(block);
            }
        }
        for (auto [block, size] : held) pool->release(block);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t <= 4; ++t) threads.emplace_back(work, t);
    for (auto& thread : threads) thread.join();
    for (int k = 0; k < SmallBlockPool::kClassCount; ++k) {
        EXPECT_EQ(pool->freeBlocks(k), SmallBlockPool::blockCount(k));
    }
}

TEST(SmallBlockPool, ProcessPoolIsOneAliveInstance) {
    SmallBlockPool& pool = SmallBlockPool::process();
    EXPECT_EQ(&pool, &SmallBlockPool::process());
    EXPECT_TRUE(pool.alive());
    void* block = pool.allocate(100);
    EXPECT_TRUE(pool.owns(block));
    pool.release(block);
}

}  // namespace
}  // namespace zelk
