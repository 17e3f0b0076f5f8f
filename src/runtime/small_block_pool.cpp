#include "runtime/small_block_pool.h"

#include <cstdlib>

namespace zelk {

SmallBlockPool::SmallBlockPool() {
    for (int k = 0; k < kClassCount; ++k) {
        SizeClass& sizeClass = classes_[k];
        unsigned char* quarter = region_ + k * kQuarterSize;
        std::size_t size = blockSize(k);
        // Linked from the top down so that the first allocations come from the start.
        for (int i = blockCount(k) - 1; i >= 0; --i) {
            Block* block = reinterpret_cast<Block*>(quarter + i * size);
            block->next = sizeClass.head;
            sizeClass.head = block;
        }
        sizeClass.count = blockCount(k);
    }
    marker_ = kAliveMarker;
}

SmallBlockPool::~SmallBlockPool() { marker_ = 0; }

SmallBlockPool& SmallBlockPool::process() {
    static SmallBlockPool pool;
    return pool;
}

bool SmallBlockPool::owns(const void* pointer) const {
    auto address = reinterpret_cast<std::uintptr_t>(pointer);
    auto start = reinterpret_cast<std::uintptr_t>(region_);
    return address >= start && address < start + kRegionSize;
}

void* SmallBlockPool::allocate(std::size_t size) {
    int k = classFor(size);
    if (k >= 0 && alive()) {
        SizeClass& sizeClass = classes_[k];
        std::lock_guard<std::mutex> guard(sizeClass.lock);
        if (Block* block = sizeClass.head) {
            sizeClass.head = block->next;
            --sizeClass.count;
            return block;
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

void SmallBlockPool::release(void* pointer) {
    if (pointer == nullptr) return;
    if (!owns(pointer)) {
        std::free(pointer);
        return;
    }
    if (!alive()) return;
    auto offset = static_cast<std::size_t>(static_cast<unsigned char*>(pointer) - region_);
    SizeClass& sizeClass = classes_[offset / kQuarterSize];
    Block* block = static_cast<Block*>(pointer);
    std::lock_guard<std::mutex> guard(sizeClass.lock);
    block->next = sizeClass.head;
    sizeClass.head = block;
    ++sizeClass.count;
}

int SmallBlockPool::freeBlocks(int sizeClass) {
    std::lock_guard<std::mutex> guard(classes_[sizeClass].lock);
    return classes_[sizeClass].count;
}

}  // namespace zelk
