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
    log(LogLevel::Debug,
        name_ + " thread started, " + std::to_string(r.handlers.size()) + " active threads");
}

HandlerThread::~HandlerThread() {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    auto it = std::find(r.handlers.begin(), r.handlers.end(), this);
    if (it == r.handlers.end()) {
        log(LogLevel::Error, "Internal error, action not found");
        return;
    }
    r.handlers.erase(it);
    log(LogLevel::Debug,
        name_ + " thread finished, " + std::to_string(r.handlers.size()) + " active threads");
}

void HandlerThread::stop() {
    log(LogLevel::Debug, name_ + " thread termination requested");
    Thread::stop();
}

int activeHandlerCount() {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    return static_cast<int>(r.handlers.size());
}

void stopAllHandlers() {
    HandlerRegistry& r = registry();
    LockGuard guard(r.lock);
    for (HandlerThread* handler : r.handlers) handler->stop();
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
    Thread* body = thread.get();
    try {
        std::thread([body] {
            std::unique_ptr<Thread> owned(body);
            owned->guardedRun();
            try {
                owned.reset();
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        log(LogLevel::Error, "Failed to start " + body->name() + " thread: " + e.what());
        return false;
    }
    thread.release();
    return true;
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
