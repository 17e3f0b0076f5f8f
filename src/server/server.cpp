#include "server/server.h"

#include <utility>

#include "filter/block_list_fetcher.h"
#include "filter/block_list_subscriptions.h"
#include "filters/filter_classes.h"
#include "platform/process_info.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/file_system.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/scheduler.h"
#include "runtime/text.h"
#include "server/config_watcher.h"
#include "server/server_state.h"

namespace zelk {

Server::Server(std::string configPath, bool verbose)
    : Server(directoryOf(modulePath()), std::move(configPath), verbose, ServerTiming()) {}

Server::Server(std::string baseDirectory, std::string configPath, bool verbose, ServerTiming timing)
    : Thread("Listener"),
      config_(std::move(baseDirectory), std::move(configPath), verbose),
      services_(sharedComponents_, &components_.requestServices),
      timing_(timing) {
    // Before any filters file is read: a record of a class not in the table is skipped.
    registerFilterClasses(components_.filterManager);
}

Server::~Server() {
    // Only reached with a period still running when run ended by an exception.
    if (watcher_) Scheduler::instance().cancel(watcher_);
}

void Server::run() {
    config_.load();
    log(LogLevel::Info, "Listener thread started");
    for (;;) {
        servingPeriod();
        // A stop that arrives while a reload is pending still ends the proxy.
        if (!config_.reloadRequested() || stopRequested()) break;
        log(LogLevel::Info, "Reloading server configuration");
        components_.blockCache.clear();
        config_.load();
    }
    log(LogLevel::Info, "Listener thread finished");
}

void Server::stop() {
    log(LogLevel::Info, "Termination requested");
    Thread::stop();
    listener_.close();
}

void Server::endServingPeriod() {
    config_.requestReload();
    listener_.close();
}

void Server::servingPeriod() {
    startComponents();
    const std::string endpoint = config_.listenText();
    log(LogLevel::Debug, "Binding to " + endpoint);
    if (!listener_.listen(config_.listenEndpoint())) {
        log(LogLevel::Error,
            "Failed to bind to " + endpoint + ": " + listener_.errorText(listener_.error()));
    } else if (!stopRequested() && !config_.reloadRequested()) {
        // stop and the watcher set their flag before they close the socket, so a close
        // that came before the listen is seen here, and one after it wakes the accept.
        acceptLoop();
    }
    listener_.close();
    stopComponents();
}

void Server::startComponents() {
    config_.dumpSettings();
    config_.apply();

    if (config_.httpLog()) {
        std::string path = joinPath(config_.logDirectory(), "http.log");
        log(LogLevel::Debug, "HTTP log enabled, file name: " + path);
        components_.httpLog.open(path);
    } else {
        log(LogLevel::Debug, "HTTP log disabled");
        components_.httpLog.close();
    }
    if (config_.crunchLog()) {
        std::string path = joinPath(config_.logDirectory(), "crunch.log");
        log(LogLevel::Debug, "Crunch log enabled, file name: " + path);
        components_.actionLog.open(path);
    } else {
        log(LogLevel::Debug, "Crunch log disabled");
        components_.actionLog.close();
    }

    const std::string& data = config_.dataDirectory();
    log(LogLevel::Debug, "Initializing traffic logger, directory " + data);
    components_.trafficLogger.setDirectory(data);

    log(LogLevel::Debug, "Loading proxy manager configuration from " + config_.proxyFile());
    components_.proxyManager.loadMappings(config_.proxyFile());
    std::string ranks = joinPath(data, "proxies");
    log(LogLevel::Debug, "Loading proxy manager state from " + ranks);
    components_.proxyManager.loadRanks(ranks);

    // Before the filters, whose Blacklists subscribe; their saved copies are in data.
    BlockListSubscriptions::instance().start(
        data, std::make_shared<ServerBlockListFetcher>(
                  components_.connectionPool, components_.proxyManager, components_.trafficLogger,
                  proxySettings(), config_.httpsTrustFile()));

    log(LogLevel::Debug, "Loading filter manager configuration from " + config_.filterFile());
    components_.filterManager.load(config_.filterFile());

    std::string formCache = joinPath(data, "formcache");
    log(LogLevel::Debug, "Loading form cache from " + formCache);
    components_.formCache.setCacheFile(formCache);

    blockCachePath_ = joinPath(data, "blockcache");
    log(LogLevel::Debug, "Loading block cache from " + blockCachePath_);
    components_.blockCache.open(blockCachePath_);

    log(LogLevel::Debug, "Starting config watcher");
    watcher_ = Scheduler::instance().schedule(
        std::make_unique<ConfigWatcher>(
            config_, components_, [this] { endServingPeriod(); }, timing_.watcherSettleMs),
        ConfigWatcher::kPeriodMs, true);

    log(LogLevel::Debug, "Starting connection pool");
    components_.connectionPool.start();

    // The cache has read its file already. Decisions of filters that have changed since
    // must not answer requests now, nor be saved again with the next decision.
    if (loadServerState(config_.stateFilePath(), currentFiltersChecksum(), blockCachePath_)) {
        components_.blockCache.clear();
    }
}

void Server::stopComponents() {
    log(LogLevel::Debug, "Saving state");
    saveServerState(config_.stateFilePath(), currentFiltersChecksum());

    log(LogLevel::Debug, "Terminating handler threads");
    stopAllHandlers();
    if (!waitForHandlers(timing_.handlerGraceMs)) {
        log(LogLevel::Error, "Some of the threads are dead (" + formatInt(activeHandlerCount()) +
                                 " still running and ignoring termination requests)");
    }

    BlockListSubscriptions::instance().stop();

    log(LogLevel::Debug, "Stopping connection pool");
    components_.connectionPool.stop();

    log(LogLevel::Debug, "Stopping config watcher action");
    // Waits for a watcher step in progress, which may still end the period meanwhile.
    Scheduler::instance().cancel(std::exchange(watcher_, nullptr));

    components_.blockCache.close();
    log(LogLevel::Debug, "Closing form cache");
    components_.formCache.setCacheFile({});
    log(LogLevel::Debug, "Closing traffic logger");
    components_.trafficLogger.setDirectory({});
    log(LogLevel::Debug, "Closing crunch log");
    components_.actionLog.close();
    log(LogLevel::Debug, "Closing HTTP log");
    components_.httpLog.close();
}

std::uint32_t Server::currentFiltersChecksum() const {
    return filtersChecksum(proxySettings().filtering, components_.filterManager.checksum(),
                           components_.whitelist.checksum());
}

void Server::acceptLoop() {
    int failures = 0;
    do {
        std::unique_ptr<ConnectedSocket> connection = listener_.acceptConnection();
        if (connection) {
            failures = 0;
            placeConnection(std::move(connection));
            continue;
        }
        ++failures;
        if (failures == 1) {
            if (stopRequested()) return;
            // A close by the watcher ends the loop at the test below, without a message.
            if (!config_.reloadRequested()) {
                log(LogLevel::Warning, "Accept failed: " + listener_.errorText(listener_.error()));
            }
        }
        if (failures > kAcceptFailureLimit) {
            log(LogLevel::Error, "Panic: too many accept failures");
            return;
        }
    } while (!stopRequested() && !config_.reloadRequested());
}

void Server::placeConnection(std::unique_ptr<ConnectedSocket> connection) {
    if (waitForSlot()) {
        startDetached(std::make_unique<RequestHandler>(std::move(connection), services_));
        return;
    }
    // The client sees its connection closed without an answer.
    connection.reset();
    log(LogLevel::Warning, "System overload (" + formatInt(activeHandlerCount()) +
                               " active threads), dropping connection");
    pause(timing_.overloadPauseMs);
    // A full system is reported, but it is no reason to end the proxy: the clients that
    // fill it are served, and the next ones once they are done.
    if (!waitForSlot()) log(LogLevel::Error, "Panic: system overload");
}

bool Server::waitForSlot() {
    const int limit = config_.maxThreads();
    for (int look = 0; look < kSlotLooks; ++look) {
        if (activeHandlerCount() < limit) return true;
        // A browser keeps many connections open between its requests and opens new ones
        // all the same; the idle ones give way first.
        stopIdleHandlers(1);
        if (!stopRequested()) waitForHandlersBelow(limit, timing_.slotWaitMs);
    }
    return false;
}

void Server::pause(unsigned ms) const {
    if (!stopRequested()) platform::sleepMillis(ms);
}

}  // namespace zelk
