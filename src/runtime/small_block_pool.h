#pragma once
// A pool of small fixed-size blocks in front of malloc and free. One region of four 32 KB
// quarters is reserved at construction; quarter k holds blocks of 32 << k bytes on a free
// list under its own lock, so that threads asking for different sizes do not meet.
// Requests over 256 bytes, or for a class whose list is empty, go to malloc; freeing a
// pointer outside the region goes to free. Thread-safe.
//
// The process-wide pool (process()) lives until static destruction. A marker word tells
// whether it is still alive: afterwards allocations go to malloc and frees of its blocks
// are ignored, so that objects destroyed late at exit may still release memory.

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zelk {

class SmallBlockPool {
public:
    static constexpr int kClassCount = 4;
    static constexpr std::size_t kQuarterSize = 32 * 1024;
    static constexpr std::size_t kRegionSize = kClassCount * kQuarterSize;
    static constexpr std::size_t kMaxBlockSize = 256;

    SmallBlockPool();
    ~SmallBlockPool();
    SmallBlockPool(const SmallBlockPool&) = delete;
    SmallBlockPool& operator=(const SmallBlockPool&) = delete;

    static SmallBlockPool& process();

    // Never null unless malloc fails for a large or overflowing request.
    void* allocate(std::size_t size);
    // Accepts null, the pool's own blocks and anything that malloc returned.
    void release(void* pointer);

    // The class that serves a request of size bytes, -1 when malloc does.
    static int classFor(std::size_t size) {
        if (size <= 32) return 0;
        if (size <= 64) return 1;
        if (size <= 128) return 2;
        if (size <= 256) return 3;
        return -1;
    }
    static constexpr std::size_t blockSize(int sizeClass) { return std::size_t{32} << sizeClass; }
    static constexpr int blockCount(int sizeClass) {
        return static_cast<int>(kQuarterSize / blockSize(sizeClass));
    }

    bool alive() const { return marker_ == kAliveMarker; }
    bool owns(const void* pointer) const;
    // Blocks now on the free list of a class.
    int freeBlocks(int sizeClass);

private:
    static constexpr std::uint32_t kAliveMarker = 0x5a454c4b;

    struct Block {
        Block* next;
    };
    struct SizeClass {
        std::mutex lock;  // guards head and count
        Block* head = nullptr;
        int count = 0;
    };

    // volatile: the marker is read after the destructor ran, which the compiler must not
    // assume away.
    volatile std::uint32_t marker_ = 0;
    SizeClass classes_[kClassCount];
    alignas(64) unsigned char region_[kRegionSize];
};

}  // namespace zelk
