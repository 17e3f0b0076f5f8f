#pragma once
// Published<T>: an immutable value that one side replaces now and then (an editor, the
// server's periodic task) and that every request thread reads. Readers must not queue
// behind each other, nor even share a cache line that they write: each thread keeps its
// own reference to the value it last saw, together with the value's version, and only
// when the version has changed since does it take the lock to fetch the new value. An
// unchanged value therefore costs a reader one atomic load. A value published before a
// read starts is the one that read sees.
//
// A thread keeps the value it last read alive until it reads again, so an old value may
// outlive its replacement for as long as a thread stays idle. Any thread may publish and
// read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zelk {

template <typename T>
class Published {
public:
    explicit Published(std::shared_ptr<const T> value)
        : value_(std::move(value)), version_(nextVersion()) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    void publish(std::shared_ptr<const T> value) {
        std::shared_ptr<const T> previous;
        {
            std::lock_guard guard(mutex_);
            previous = std::move(value_);
            value_ = std::move(value);
            version_.store(nextVersion(), std::memory_order_release);
        }
        // The previous value may be large; it goes outside the lock (or stays with the
        // readers that still hold it).
    }

    // A reference of the caller's own; costs the lock and shared counting.
    std::shared_ptr<const T> get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

    // The current value as this thread sees it. The reference stays valid until the same
    // thread reads a Published<T> of the same T again, so a caller must not hold it across
    // a call that might do that.
    const T& current() const {
        thread_local Cache cache;
        std::uint64_t version = version_.load(std::memory_order_acquire);
        if (cache.owner != this || cache.version != version) {
            std::lock_guard guard(mutex_);
            cache.value = value_;
            cache.version = version_.load(std::memory_order_relaxed);
            cache.owner = this;
        }
        return *cache.value;
    }

private:
    struct Cache {
        const Published* owner = nullptr;
        std::uint64_t version = 0;
        std::shared_ptr<const T> value;
    };

    // Versions are unique in the process, so a thread's cache can never mistake a new
    // Published at the address of a destroyed one for the old.
    static std::uint64_t nextVersion() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    mutable std::mutex mutex_;  // guards value_ and the writing of version_
    std::shared_ptr<const T> value_;
    std::atomic<std::uint64_t> version_;
};

}  // namespace zelk
