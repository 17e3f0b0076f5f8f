#include <windows.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/control_signals.h"

namespace zelk::platform {

namespace {

// The console's events reach us on a thread the system creates for each one. They are
// handed to a delivery thread of our own, so that removing the handler can wait for the
// last delivery to end, as it does on the other platforms.
struct Installation {
    ControlSignalHandler handler;
    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    std::deque<ControlSignal> queue;
    unsigned long long delivered = 0;  // events whose handler call has returned
    unsigned long long queued = 0;     // events put on the queue so far
    bool ending = false;
    std::thread delivery;
};

std::mutex gMutex;  // guards gInstallation
std::shared_ptr<Installation> gInstallation;

void deliver(Installation& installation) {
    std::unique_lock lock(installation.mutex);
    for (;;) {
        installation.changed.wait(
            lock, [&] { return installation.ending || !installation.queue.empty(); });
        if (installation.queue.empty()) return;  // ending, with nothing left to deliver
        ControlSignal signal = installation.queue.front();
        installation.queue.pop_front();
        lock.unlock();
        try {
            installation.handler(signal);
        } catch (...) {
            // The handler only asks a server to stop; nothing here can report a failure.
        }
        lock.lock();
        ++installation.delivered;
        installation.changed.notify_all();
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    ControlSignal signal;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            signal = ControlSignal::Interrupt;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal = ControlSignal::Terminate;
            break;
        default:
            return FALSE;
    }
    std::shared_ptr<Installation> installation;
    {
        std::lock_guard guard(gMutex);
        installation = gInstallation;
    }
    if (!installation) return FALSE;
    std::unique_lock lock(installation->mutex);
    if (installation->ending) return FALSE;
    installation->queue.push_back(signal);
    unsigned long long mine = ++installation->queued;
    installation->changed.notify_all();
    // After a close, log-off or shut-down event the system ends the process as soon as
    // this returns; waiting until the handler has run lets it start the stop at least.
    if (signal == ControlSignal::Terminate) {
        installation->changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return installation->delivered >= mine || installation->ending;
        });
    }
    return TRUE;
}

}  // namespace

bool installControlSignalHandler(ControlSignalHandler handler) {
    std::lock_guard guard(gMutex);
    if (gInstallation) {
        ::SetLastError(ERROR_BUSY);
        return false;
    }
    auto installation = std::make_shared<Installation>();
    installation->handler = std::move(handler);
    try {
        installation->delivery = std::thread(deliver, std::ref(*installation));
    } catch (const std::system_error&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        DWORD code = ::GetLastError();
        {
            std::lock_guard lock(installation->mutex);
            installation->ending = true;
        }
        installation->changed.notify_all();
        installation->delivery.join();
        ::SetLastError(code);
        return false;
    }
    gInstallation = std::move(installation);
    return true;
}

void removeControlSignalHandler() {
    std::shared_ptr<Installation> installation;
    {
        std::lock_guard guard(gMutex);
        if (!gInstallation) return;
        ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        installation = std::move(gInstallation);
        gInstallation.reset();
    }
    {
        std::lock_guard lock(installation->mutex);
        installation->ending = true;
    }
    installation->changed.notify_all();
    if (installation->delivery.joinable()) installation->delivery.join();
}

}  // namespace zelk::platform
