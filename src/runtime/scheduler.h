#pragma once
// One background thread that runs the periodic housekeeping of every component (pool
// expiry, cache saving, the configuration watcher, log flushing) with a 100 ms tick.
// Actions run under the scheduler lock, so no two ever run at once.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/lock.h"
#include "runtime/thread.h"

namespace zelk {

class Scheduler {
public:
    static constexpr unsigned kTickMs = 100;

    static Scheduler& instance();
    ~Scheduler();

    // Queues action to run after periodMs (rounded up to whole ticks) and, when repeat is
    // set, every periodMs after that. The scheduler owns the action; the returned pointer
    // is the handle for cancel.
    Thread* schedule(std::unique_ptr<Thread> action, unsigned periodMs, bool repeat);
    // Removes and deletes the action; an action that is not queued is left alone.
    void cancel(Thread* action);

    static unsigned ticksForPeriod(unsigned periodMs) {
        return ((periodMs == 0 ? 1 : periodMs) + 99) / 100;
    }

    bool isQueued(const Thread* action);
    std::size_t queuedCount();

    // Runs at most one due action; true when one ran. The worker calls it in a loop.
    bool step();

    // Clears the queue and ends the worker; called at process exit.
    void shutdown();

private:
    Scheduler();

    struct Entry {
        std::uint64_t dueTick;
        std::uint64_t sequence;  // keeps entries of one due tick in queueing order
        std::unique_ptr<Thread> action;
        bool repeat;
        unsigned periodTicks;
    };

    void advanceClock();
    void push(Entry entry);
    static bool later(const Entry& a, const Entry& b);

    Lock lock_;                 // guards everything below
    std::vector<Entry> queue_;  // a heap with the earliest due entry at the front
    std::uint64_t tick_ = 0;
    std::uint64_t lastTickCount_ = 0;
    std::uint64_t sequence_ = 0;
    bool active_ = true;
    ThreadHandle worker_;
};

}  // namespace zelk
