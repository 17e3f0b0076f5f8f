#pragma once
// Thread bodies and the ways of running them. Every operating-system thread of the program
// runs a Thread object through guardedRun, so no exception ever leaves a thread.

#include <atomic>
#include <memory>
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

    // Runs the body and reports an escaping exception once through onException.
    void guardedRun();

    const std::string& name() const { return name_; }
    bool stopRequested() const { return stop_; }

protected:
    std::string name_;
    std::atomic<bool> stop_{false};
};

// A request handler thread: counted in the process-wide registry from the end of its
// construction to the start of its destruction, so the listener can limit and drain them.
class HandlerThread : public Thread {
public:
    explicit HandlerThread(std::string name);
    ~HandlerThread() override;
    void stop() override;
};

int activeHandlerCount();
// Calls stop on every registered handler (stop must not take the registry lock).
void stopAllHandlers();
// Waits until no handler is left; false when more than limitMs passed first.
bool waitForHandlers(unsigned limitMs);

// Runs the object on a new thread that nobody joins; the thread deletes it when done.
// When no thread can be created the object is deleted at once and an Error is logged.
bool startDetached(std::unique_ptr<Thread> thread);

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
