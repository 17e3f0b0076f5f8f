#pragma once
// The proxy server: the "Listener" thread that the service host runs, in the console or as
// the service, until stop is called. run loads the configuration and performs serving
// periods: the components come up in a fixed order, the listening socket accepts
// connections and hands each to a handler thread, and the components go down again. A
// period ends by stop (the proxy ends) or by the configuration watcher (the configuration
// is reloaded and a new period starts in the same process).
//
// The entry point constructs it and owns it for the life of the process; run executes on
// the host's thread, stop may be called from any thread (the console and service control
// handlers), the watcher ends a period from the scheduler thread.

#include <memory>
#include <string>

#include "net/socket.h"
#include "runtime/thread.h"
#include "server/components.h"
#include "server/server_config.h"

namespace zelk {

// The waits of the accept loop and of a stopping period. Tests shorten them.
struct ServerTiming {
    // Between two looks for a free handler slot.
    unsigned slotWaitMs = 1000;
    // After an overloaded system has dropped a connection.
    unsigned overloadPauseMs = 3000;
    // What the handler threads are given to end when a period stops.
    unsigned handlerGraceMs = 9000;
    // The watcher's pause between noticing an edited file and draining the handlers.
    unsigned watcherSettleMs = 1500;
};

class Server : public Thread {
public:
    // Looks for a free handler slot this many times before dropping a connection, and as
    // many times again before reporting a panic.
    static constexpr int kSlotLooks = 8;
    // Consecutive accept failures that end the proxy when exceeded.
    static constexpr int kAcceptFailureLimit = 30;

    // Reads nothing yet: the configuration is loaded when run begins. Relative paths of
    // the configuration are taken from the executable's directory.
    Server(std::string configPath, bool verbose);
    // The same with the base directory of relative paths and the waits given.
    Server(std::string baseDirectory, std::string configPath, bool verbose, ServerTiming timing);
    ~Server() override;

    // Returns when the proxy is to end: after stop, a failed bind or too many accept
    // failures in a row. Load alone never ends it.
    void run() override;
    // Logs "Termination requested", sets the stop flag and wakes a blocked accept.
    void stop() override;

    // One serving period with the configuration as it stands (run loads it first); tests
    // set the configuration up through config() and call this directly.
    void servingPeriod();
    // Sets the reload flag and wakes the accept loop, which then ends the period.
    void endServingPeriod();

    ServerConfig& config() { return config_; }
    ServerComponents& components() { return components_; }
    const std::string& configPath() const { return config_.configPath(); }
    bool verbose() const { return config_.verbose(); }
    // The endpoint the socket listens on (with the port chosen for port 0); empty when the
    // socket is not listening.
    Endpoint listeningEndpoint() { return listener_.localEndpoint(); }

private:
    void startComponents();
    void stopComponents();
    void acceptLoop();
    // Hands the connection to a handler thread once a slot is free, or drops it when the
    // system stays full; the listener goes on either way.
    void placeConnection(std::unique_ptr<ConnectedSocket> connection);
    // Whether a handler slot is free, or becomes free within kSlotLooks waits; handlers
    // idle on kept connections are stopped to make one.
    bool waitForSlot();
    // Sleeps unless the stop flag is set.
    void pause(unsigned ms) const;
    std::uint32_t currentFiltersChecksum() const;

    ServerConfig config_;
    // Shared with the handlers through the request services, which borrow from it.
    std::shared_ptr<ServerComponents> sharedComponents_ = std::make_shared<ServerComponents>();
    ServerComponents& components_ = *sharedComponents_;
    std::shared_ptr<const RequestServices> services_;
    ServerTiming timing_;
    ListeningSocket listener_;
    Thread* watcher_ = nullptr;  // owned by the Scheduler while queued
    std::string blockCachePath_;
};

}  // namespace zelk
