#include "runtime/scheduler.h"

#include <algorithm>

#include "platform/process_info.h"

namespace zelk {

namespace {

class SchedulerWorker : public Thread {
public:
    explicit SchedulerWorker(Scheduler& scheduler) : scheduler_(scheduler) {}
    void run() override {
        while (!stopRequested()) {
            bool ran = scheduler_.step();
            platform::sleepMillis(ran ? 10 : 20);
        }
    }

private:
    Scheduler& scheduler_;
};

}  // namespace

Scheduler& Scheduler::instance() {
    static Scheduler scheduler;
    return scheduler;
}

Scheduler::Scheduler() : lastTickCount_(platform::tickCount()) {
    worker_.start(std::make_unique<SchedulerWorker>(*this));
}

Scheduler::~Scheduler() { shutdown(); }

void Scheduler::shutdown() {
    {
        LockGuard guard(lock_);
        active_ = false;
    }
    worker_.stop();
    worker_.join();
    LockGuard guard(lock_);
    queue_.clear();
}

bool Scheduler::later(const Entry& a, const Entry& b) {
    if (a.dueTick != b.dueTick) return a.dueTick > b.dueTick;
    return a.sequence > b.sequence;
}

void Scheduler::push(Entry entry) {
    entry.sequence = sequence_++;
    queue_.push_back(std::move(entry));
    std::push_heap(queue_.begin(), queue_.end(), later);
}

void Scheduler::advanceClock() {
    std::uint64_t now = platform::tickCount();
    std::uint64_t elapsed = (now - lastTickCount_) / kTickMs;
    lastTickCount_ += elapsed * kTickMs;
    tick_ += elapsed;
}

Thread* Scheduler::schedule(std::unique_ptr<Thread> action, unsigned periodMs, bool repeat) {
    Thread* handle = action.get();
    if (!handle) return nullptr;
    LockGuard guard(lock_);
    advanceClock();
    unsigned period = ticksForPeriod(periodMs);
    push(Entry{tick_ + period, 0, std::move(action), repeat, period});
    return handle;
}

void Scheduler::cancel(Thread* action) {
    LockGuard guard(lock_);
    if (!active_ || !action) return;
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [action](const Entry& e) { return e.action.get() == action; });
    if (it == queue_.end()) return;
    queue_.erase(it);
    std::make_heap(queue_.begin(), queue_.end(), later);
}

bool Scheduler::isQueued(const Thread* action) {
    LockGuard guard(lock_);
    return std::any_of(queue_.begin(), queue_.end(),
                       [action](const Entry& e) { return e.action.get() == action; });
}

std::size_t Scheduler::queuedCount() {
    LockGuard guard(lock_);
    return queue_.size();
}

bool Scheduler::step() {
    LockGuard guard(lock_);
    advanceClock();
    if (queue_.empty() || queue_.front().dueTick > tick_) return false;
    Thread* action = queue_.front().action.get();
    try {
        action->run();
    } catch (...) {
        // The entry stays at the head of the queue and is tried again at the next step.
        return false;
    }
    // The action may have queued others meanwhile, so find it again rather than assume
    // it is still at the front.
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [action](const Entry& e) { return e.action.get() == action; });
    if (it == queue_.end()) return true;
    Entry entry = std::move(*it);
    queue_.erase(it);
    std::make_heap(queue_.begin(), queue_.end(), later);
    if (entry.repeat) {
        entry.dueTick = tick_ + entry.periodTicks;
        push(std::move(entry));
    }
    return true;
}

}  // namespace zelk
