#pragma once
// The scheduled action of a serving period that keeps the files and the running proxy in
// step: every 500 ms it writes back what the administration pages changed (toggle switches,
// filters, whitelist), and at a slowly growing interval it looks whether a user edited one
// of the watched files by hand (configuration, toggle, filters, whitelist, proxy file).
// When one was, it drains the handler threads and then ends the serving period, so that
// the `Server` reloads the configuration in the same process.
//
// The `Server` creates one per serving period and hands it to the Scheduler, which owns it
// and runs it on the scheduler thread (cancelled and deleted when the period stops). The
// configuration and the components it borrows belong to the `Server`.

#include <functional>

#include "runtime/thread.h"
#include "server/components.h"
#include "server/server_config.h"

namespace zelk {

class ConfigWatcher : public Thread {
public:
    static constexpr unsigned kPeriodMs = 500;
    static constexpr unsigned kFirstCheckIntervalMs = 1000;
    static constexpr unsigned kLongestCheckIntervalMs = 15000;
    // Lets an editor finish writing before handlers are stopped and the file is read.
    static constexpr unsigned kSettleMs = 1500;

    enum class Phase { Watching, Draining, Done };

    // endServingPeriod sets the server's reload flag and wakes its accept loop.
    ConfigWatcher(ServerConfig& config, ServerComponents& components,
                  std::function<void()> endServingPeriod, unsigned settleMs = kSettleMs);

    // One step of the period; run by the scheduler, or directly by tests.
    void run() override { step(); }
    void step();

    Phase phase() const { return phase_; }
    unsigned checkInterval() const { return checkIntervalMs_; }

private:
    // Saves what the administration pages changed; true when something was written.
    bool writeBack();
    // The proxy file is saved by the pages' own operations, at once: when it was, its new
    // time is taken, so that the write does not count as a user's edit.
    void noteOwnProxyFileSave();
    // Logs the first watched file whose modification time moved; false when none did.
    bool findEditedFile();
    void watch();
    void drain();

    ServerConfig& config_;
    ServerComponents& components_;
    std::function<void()> endServingPeriod_;
    unsigned settleMs_;
    unsigned checkIntervalMs_ = kFirstCheckIntervalMs;
    unsigned accumulatedMs_ = 0;
    Phase phase_ = Phase::Watching;
};

}  // namespace zelk
