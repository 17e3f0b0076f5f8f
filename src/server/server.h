#pragma once
// The proxy server: the "Listener" thread that the service host runs, in the console or as
// the service, until stop is called. The entry point constructs it with the configuration
// path and the verbose flag and owns it for the life of the process; stop may be called
// from any thread (the console and service control handlers).
//
// This version only waits for stop; the configuration, the serving periods and the accept
// loop replace its body without changing the constructor.

#include <condition_variable>
#include <mutex>
#include <string>

#include "runtime/thread.h"

namespace zelk {

class Server : public Thread {
public:
    // Reads nothing yet: the configuration is loaded when run begins.
    Server(std::string configPath, bool verbose);

    // Returns once stop has been called (at once when it was called before).
    void run() override;
    void stop() override;

    const std::string& configPath() const { return configPath_; }
    bool verbose() const { return verbose_; }

private:
    std::string configPath_;
    bool verbose_;
    std::mutex mutex_;  // pairs with stopped_ so that a stop cannot slip between test and wait
    std::condition_variable stopped_;
};

}  // namespace zelk
