#pragma once
// The console control events of this platform (interrupt, terminate, hang-up), delivered
// to a handler that runs on a delivery thread of this module. A signal handler itself may
// not take locks or wake waiters; the delivery thread may, so the handler can simply call
// a server's stop. At most one handler is installed at a time: the service host installs
// it for console mode, the service dispatcher for the stop control.

#include <functional>

namespace zelk::platform {

enum class ControlSignal { Interrupt, Terminate, Hangup };

using ControlSignalHandler = std::function<void(ControlSignal)>;

// Routes SIGINT, SIGTERM and SIGHUP to handler. False (lastError set) when a handler is
// already installed or the delivery thread cannot be set up.
[[nodiscard]] bool installControlSignalHandler(ControlSignalHandler handler);

// Restores the dispositions found at installation and joins the delivery thread. Must not
// be called from the handler itself. Does nothing when no handler is installed.
void removeControlSignalHandler();

}  // namespace zelk::platform
