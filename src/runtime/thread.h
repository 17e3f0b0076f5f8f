#pragma once
// Thread bodies and the ways of running them. Every operating-system thread of the program
// runs a Thread object through guardedRun, so no exception ever leaves a thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelk {

class Thread {
public:
    explicit Thread(std::string name = "Unknown") : name_(std::move(name)) {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread() = default;

    virtual void run() = 0;
    // Asks the body to return soon; subclasses add their own work (closing sockets).
    virtual void stop() { stop_ = true; }
    // Called with the text of a standard exception, or empty for anything else.
    virtual void onException(const std::string& text);
    // Called on the object's own thread after run and right before the object is deleted,
    // while it is still whole; the handler registry lets go of handlers here.
    virtual void retire() {}

    // Runs starting and the body, and reports an escaping exception once through
    // onException.
    void guardedRun();

    const std::string& name() const { return name_; }
    bool stopRequested() const { return stop_; }

protected:
    // Called on the object's own thread right before run.
    virtual void starting() {}

    std::string name_;
    std::atomic<bool> stop_{false};
};

// A request handler thread: counted in the process-wide registry from its construction to
// its destruction, so the listener can limit and drain them. The registry enters it while
// the subclass is still being built (on the listener's thread), so until the handler runs
// stopAllHandlers only sets its stop flag; the handler's own stop follows as it starts.
class HandlerThread : public Thread {
public:
    explicit HandlerThread(std::string name);
    ~HandlerThread() override;
    void stop() override;
    // Leaves the registry before the subclass is torn down, so that stopAllHandlers never
    // calls stop on a handler whose members are already gone.
    void retire() override;

    // The handler waits for its client with nothing in hand (a kept connection between
    // two requests), so the listener may stop it to make room for a new connection.
    void enterIdle();
    // The wait is over. False when the listener has stopped the handler meanwhile.
    bool leaveIdle();

protected:
    void starting() override;

private:
    friend void stopAllHandlers();
    friend int stopIdleHandlers(int most);
    enum IdleState { kBusy, kIdle, kClaimed };

    void leaveRegistry();
    bool registered_ = true;
    bool running_ = false;  // guarded by the registry's lock
    std::atomic<int> idle_{kBusy};
};

int activeHandlerCount();
// Calls stop on every registered handler (stop must not take the registry lock).
void stopAllHandlers();
// Calls stop on up to most handlers that wait idle for their clients, those that came
// first first; the number stopped.
int stopIdleHandlers(int most);
// Waits until fewer than limit handlers are registered; false when limitMs passed first.
bool waitForHandlersBelow(int limit, unsigned limitMs);
// Waits until no handler is left; false when more than limitMs passed first.
bool waitForHandlers(unsigned limitMs);

// Runs the object once on a thread that nobody joins; that thread deletes it when done.
// The thread comes from a process-wide WorkerPool, so a connection does not pay for
// creating and unmapping a thread of its own. When no thread can be created the object
// is deleted at once and an Error is logged.
bool startDetached(std::unique_ptr<Thread> thread);

// Reusable operating-system threads for objects that run once and are deleted on the
// thread that ran them. A task goes to an idle worker when there is one, else to a new
// worker: the pool never limits how many run at once (the listener does). A worker that
// has finished a task waits on a condition for the next, and ends when more than
// maxIdle workers are idle or it has waited idleTime. The process-wide pool behind
// startDetached is never destroyed; a pool of its own (in tests) waits in its destructor
// until every worker has ended. Any thread may call start.
class WorkerPool {
public:
    WorkerPool(int maxIdle, std::chrono::milliseconds idleTime);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    static WorkerPool& shared();

    // Runs task->guardedRun() on a worker and then deletes the task there.
    bool start(std::unique_ptr<Thread> task);

    int workerCount() const;  // busy and idle
    int idleCount() const;

private:
    void work(std::unique_ptr<Thread> task);
    std::unique_ptr<Thread> nextTask(std::unique_lock<std::mutex>& lock);

    const int maxIdle_;
    const std::chrono::milliseconds idleTime_;
    mutable std::mutex mutex_;                   // guards everything below
    std::condition_variable wake_;               // a task was queued, or the pool is closing
    std::condition_variable finished_;           // a worker ended
    std::deque<std::unique_ptr<Thread>> queue_;  // handed to waiting workers, never more
    int waiting_ = 0;                            // workers blocked in nextTask
    int workers_ = 0;
    bool closing_ = false;
};

// Owns at most one running thread and the object it runs.
class ThreadHandle {
public:
    ThreadHandle() = default;
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    ~ThreadHandle();

    // Joins and deletes any earlier thread first.
    bool start(std::unique_ptr<Thread> thread);
    void join();
    void stop();
    Thread* thread() const { return object_.get(); }

private:
    std::thread thread_;
    std::unique_ptr<Thread> object_;
};

}  // namespace zelk
