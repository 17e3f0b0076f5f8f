#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/control_signals.h"

namespace zelk::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The write end of the self-pipe, read by the signal handler; -1 while none is installed.
std::atomic<int> gSignalPipe{-1};

struct Installation {
    int readEnd = -1;
    int writeEnd = -1;
    struct sigaction previous[kSignalCount] = {};
    std::thread delivery;
};

std::mutex gMutex;  // guards gInstallation
std::unique_ptr<Installation> gInstallation;

extern "C" void onControlSignal(int signo) {
    int saved = errno;
    int fd = gSignalPipe.load();
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe drops the signal: enough are already queued to stop the handler.
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void deliver(int readEnd, ControlSignalHandler handler) {
    unsigned char byte = 0;
    for (;;) {
        // The wait happens in poll rather than in read: the thread sanitizer runs a
        // signal's handler only once a read returns, and when the signal lands on this
        // thread the read waits for the very byte that handler would write.
        pollfd p{readEnd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ssize_t n = ::read(readEnd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the write end was closed: the handler is being removed
        ControlSignal signal = byte == SIGINT    ? ControlSignal::Interrupt
                               : byte == SIGTERM ? ControlSignal::Terminate
                                                 : ControlSignal::Hangup;
        try {
            handler(signal);
        } catch (...) {
            // The handler only asks a server to stop; nothing here can report a failure.
        }
    }
}

void closeBoth(Installation& installation) {
    if (installation.readEnd >= 0) ::close(installation.readEnd);
    if (installation.writeEnd >= 0) ::close(installation.writeEnd);
}

}  // namespace

bool installControlSignalHandler(ControlSignalHandler handler) {
    std::lock_guard guard(gMutex);
    if (gInstallation) {
        errno = EBUSY;
        return false;
    }
    auto installation = std::make_unique<Installation>();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    installation->readEnd = ends[0];
    installation->writeEnd = ends[1];
    // The signal handler must never block on a full pipe.
    ::fcntl(installation->writeEnd, F_SETFL, O_NONBLOCK);
    try {
        installation->delivery = std::thread(deliver, installation->readEnd, std::move(handler));
    } catch (const std::system_error& e) {
        closeBoth(*installation);
        errno = e.code().value();
        return false;
    }
    gSignalPipe = installation->writeEnd;
    struct sigaction action {};
    action.sa_handler = onControlSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &action, &installation->previous[i]);
    }
    gInstallation = std::move(installation);
    return true;
}

void removeControlSignalHandler() {
    // Held throughout so that a new installation cannot interleave with this removal.
    std::lock_guard guard(gMutex);
    if (!gInstallation) return;
    Installation& installation = *gInstallation;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &installation.previous[i], nullptr);
    }
    gSignalPipe = -1;
    ::close(installation.writeEnd);
    installation.writeEnd = -1;
    if (installation.delivery.joinable()) installation.delivery.join();
    closeBoth(installation);
    gInstallation.reset();
}

}  // namespace zelk::platform
