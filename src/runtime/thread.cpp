#include "runtime/thread.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/process_info.h"
#include "runtime/lock.h"
#include "runtime/log.h"
#include "runtime/stopwatch.h"

namespace zelk {

void Thread::onException(const std::string& text) {
    std::string message = "Exception in " + name_;
    if (!text.empty()) message += ": " + text;
    log(LogLevel::Error, message);
}

void Thread::guardedRun() {
    try {
        starting();
        run();
    } catch (const std::exception& e) {
        onException(e.what());
    } catch (...) {
        onException("");
    }
}

namespace {

struct HandlerRegistry {
    Lock lock;  // guards handlers
    std::vector<HandlerThread*> handlers;
    // Notified when a handler has left; taken only without lock, which a waiter's test of
    // the count takes inside it.
    std::mutex leftMutex;
    std::condition_variable left;
};

HandlerRegistry& registry() {
    // Never destroyed: detached handlers may finish during static destruction.
    static HandlerRegistry* instance = new HandlerRegistry;
    return *instance;
}

}  // namespace

HandlerThread::HandlerThread(std::string name) : Thread(std::move(name)) {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    r.handlers.push_back(this);
    if (logEnabled(LogLevel::Debug)) {
        log(LogLevel::Debug,
            name_ + " thread started, " + std::to_string(r.handlers.size()) + " active threads");
    }
}

HandlerThread::~HandlerThread() {
    if (registered_) leaveRegistry();
}

void HandlerThread::retire() {
    if (registered_) leaveRegistry();
}

void HandlerThread::leaveRegistry() {
    registered_ = false;
    HandlerRegistry& r = registry();
    {
        LockGuard guard(r.lock);
        auto it = std::find(r.handlers.begin(), r.handlers.end(), this);
        if (it == r.handlers.end()) {
            log(LogLevel::Error, "Internal error, action not found");
            return;
        }
        r.handlers.erase(it);
        if (logEnabled(LogLevel::Debug)) {
            log(LogLevel::Debug, name_ + " thread finished, " + std::to_string(r.handlers.size()) +
                                     " active threads");
        }
    }
    { std::lock_guard wake(r.leftMutex); }
    r.left.notify_all();
}

void HandlerThread::enterIdle() { idle_ = kIdle; }

bool HandlerThread::leaveIdle() {
    int expected = kIdle;
    return idle_.compare_exchange_strong(expected, kBusy) || expected == kBusy;
}

int stopIdleHandlers(int most) {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    int stopped = 0;
    for (HandlerThread* handler : r.handlers) {
        if (stopped >= most) break;
        int expected = HandlerThread::kIdle;
        // Claimed first: a handler whose client spoke meanwhile is no longer idle.
        if (!handler->idle_.compare_exchange_strong(expected, HandlerThread::kClaimed)) continue;
        handler->stop();
        ++stopped;
    }
    return stopped;
}

bool waitForHandlersBelow(int limit, unsigned limitMs) {
    HandlerRegistry& r = registry();
    std::unique_lock lock(r.leftMutex);
    return r.left.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [&] { return activeHandlerCount() < limit; });
}

void HandlerThread::stop() {
    if (logEnabled(LogLevel::Debug)) log(LogLevel::Debug, name_ + " thread termination requested");
    Thread::stop();
}

void HandlerThread::starting() {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    running_ = true;
    // Stopped before it ran: only the flag was set then, the rest is safe now.
    if (stopRequested()) stop();
}

int activeHandlerCount() {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    return static_cast<int>(r.handlers.size());
}

void stopAllHandlers() {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    for (HandlerThread* handler : r.handlers) {
        // A handler that has not started may still be under construction on another
        // thread, and nothing orders its members before this: only its flag is set, which
        // the base owns; starting completes the stop.
        if (handler->running_)
            handler->stop();
        else
            handler->Thread::stop();
    }
}

bool waitForHandlers(unsigned limitMs) {
    Stopwatch watch;
    while (activeHandlerCount() != 0) {
        if (watch.elapsed() > limitMs) return false;
        platform::sleepMillis(50);
    }
    return true;
}

bool startDetached(std::unique_ptr<Thread> thread) {
    return WorkerPool::shared().start(std::move(thread));
}

namespace {

// More idle workers than this would only hold stacks; a burst of connections beyond it
// pays for its threads, as every connection did without the pool.
constexpr int kSharedMaxIdle = 32;
constexpr std::chrono::seconds kSharedIdleTime{15};

void runAndDelete(std::unique_ptr<Thread> task) {
    task->guardedRun();
    try {
        task->retire();
        task.reset();
    } catch (...) {
    }
}

}  // namespace

WorkerPool::WorkerPool(int maxIdle, std::chrono::milliseconds idleTime)
    : maxIdle_(maxIdle), idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    wake_.notify_all();
    finished_.wait(lock, [this] { return workers_ == 0; });
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached handlers may still run during static destruction.
    static WorkerPool* instance = new WorkerPool(kSharedMaxIdle, kSharedIdleTime);
    return *instance;
}

bool WorkerPool::start(std::unique_ptr<Thread> task) {
    if (!task) return false;
    {
        std::unique_lock lock(mutex_);
        // Each queued task is already promised to one waiting worker.
        if (waiting_ > static_cast<int>(queue_.size())) {
            queue_.push_back(std::move(task));
            // Woken after the unlock, the worker does not block at once on the mutex.
            lock.unlock();
            wake_.notify_one();
            return true;
        }
        ++workers_;
    }
    std::string name = task->name();
    try {
        std::thread([this, first = std::move(task)]() mutable { work(std::move(first)); }).detach();
    } catch (const std::system_error& e) {
        // The lambda never ran, so the task died with it and its connection is closed.
        {
            std::lock_guard lock(mutex_);
            --workers_;
            finished_.notify_all();
        }
        log(LogLevel::Error, "Failed to start " + name + " thread: " + e.what());
        return false;
    }
    return true;
}

void WorkerPool::work(std::unique_ptr<Thread> task) {
    std::unique_lock lock(mutex_);
    while (task) {
        lock.unlock();
        runAndDelete(std::move(task));
        lock.lock();
        task = nextTask(lock);
    }
    --workers_;
    // Notified under the lock: a destructor waiting for this cannot free the pool before
    // this thread has let go of the mutex.
    finished_.notify_all();
}

std::unique_ptr<Thread> WorkerPool::nextTask(std::unique_lock<std::mutex>& lock) {
    int idle = waiting_ - static_cast<int>(queue_.size());
    if (closing_ || idle >= maxIdle_) return nullptr;
    ++waiting_;
    wake_.wait_for(lock, idleTime_, [this] { return !queue_.empty() || closing_; });
    --waiting_;
    // A task queued for this worker is taken even when the wait timed out at that moment.
    if (queue_.empty()) return nullptr;
    std::unique_ptr<Thread> task = std::move(queue_.front());
    queue_.pop_front();
    return task;
}

int WorkerPool::workerCount() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

int WorkerPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return waiting_ - static_cast<int>(queue_.size());
}

ThreadHandle::~ThreadHandle() { join(); }

bool ThreadHandle::start(std::unique_ptr<Thread> thread) {
    join();
    object_ = std::move(thread);
    if (!object_) return false;
    try {
        thread_ = std::thread([body = object_.get()] { body->guardedRun(); });
    } catch (const std::system_error& e) {
        log(LogLevel::Error, "Failed to start " + object_->name() + " thread: " + e.what());
        return false;
    }
    return true;
}

void ThreadHandle::join() {
    if (thread_.joinable()) thread_.join();
}

void ThreadHandle::stop() {
    if (thread_.joinable() && object_) object_->stop();
}

}  // namespace zelk
