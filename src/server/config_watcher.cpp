#include "server/config_watcher.h"

#include <cstdint>
#include <utility>

#include "forwarding/proxy_manager.h"
#include "platform/process_info.h"
#include "proxy/proxy_settings.h"
#include "runtime/file_system.h"
#include "runtime/log.h"

namespace zelk {

namespace {

// Handler threads get this long per draining step to end.
constexpr unsigned kDrainWaitMs = 200;
// What one draining step counts towards kDrainQuietMs: the step's own 500 ms plus the
// wait it was given.
constexpr unsigned kDrainStepMs = 700;
// Handler-free time after which the period is ended.
constexpr unsigned kDrainQuietMs = 2000;

}  // namespace

ConfigWatcher::ConfigWatcher(ServerConfig& config, ServerComponents& components,
                             std::function<void()> endServingPeriod, unsigned settleMs)
    : config_(config),
      components_(components),
      endServingPeriod_(std::move(endServingPeriod)),
      settleMs_(settleMs) {}

void ConfigWatcher::step() {
    switch (phase_) {
        case Phase::Watching:
            watch();
            return;
        case Phase::Draining:
            drain();
            return;
        case Phase::Done:
            return;
    }
}

void ConfigWatcher::watch() {
    if (writeBack()) components_.blockCache.clear();
    accumulatedMs_ += kPeriodMs;
    if (accumulatedMs_ < checkIntervalMs_) return;
    accumulatedMs_ = 0;
    if (!findEditedFile()) {
        if (checkIntervalMs_ < kLongestCheckIntervalMs) ++checkIntervalMs_;
        return;
    }
    platform::sleepMillis(settleMs_);
    stopAllHandlers();
    phase_ = Phase::Draining;
}

bool ConfigWatcher::writeBack() {
    bool wrote = false;
    components_.filterManager.updateActive();
    const ProxySettings& settings = proxySettings();
    if (settings.filtering != config_.filtering() || settings.forwarding != config_.forwarding()) {
        config_.saveToggleFile();
        wrote = true;
    }
    if (components_.filterManager.isModified()) {
        log(LogLevel::Debug, "Saving " + config_.filterFile());
        components_.filterManager.save(config_.filterFile());
        config_.setFilterFileTime(lastWriteTime(config_.filterFile()));
        wrote = true;
    }
    noteOwnProxyFileSave();
    if (components_.whitelist.isModified()) {
        log(LogLevel::Debug, "Saving " + config_.whitelistFile());
        components_.whitelist.save(config_.whitelistFile());
        config_.setWhitelistFileTime(lastWriteTime(config_.whitelistFile()));
        wrote = true;
    }
    return wrote;
}

void ConfigWatcher::noteOwnProxyFileSave() {
    if (components_.proxyManager.takeMappingsSaved()) {
        config_.setProxyFileTime(lastWriteTime(config_.proxyFile()));
    }
}

bool ConfigWatcher::findEditedFile() {
    std::int64_t proxyFileTime = 0;
    {
        // A page may have saved the proxy file since the write-back looked. Pages save
        // under the manager's lock, so holding it here keeps a save from falling between
        // the taking of the manager's own saves and the look at the file, where it would
        // read as a user's edit and reload the proxy for nothing.
        ProxyManager::Editing editing(components_.proxyManager);
        noteOwnProxyFileSave();
        proxyFileTime = lastWriteTime(config_.proxyFile());
    }
    const ServerConfig::FileTimes& times = config_.fileTimes();
    const struct {
        const std::string& path;
        std::int64_t time;
        std::int64_t now;
    } watched[] = {
        {config_.configPath(), times.config, lastWriteTime(config_.configPath())},
        {config_.toggleFilePath(), times.toggle, lastWriteTime(config_.toggleFilePath())},
        {config_.filterFile(), times.filters, lastWriteTime(config_.filterFile())},
        {config_.whitelistFile(), times.whitelist, lastWriteTime(config_.whitelistFile())},
        {config_.proxyFile(), times.proxies, proxyFileTime},
    };
    for (const auto& file : watched) {
        // A deleted file reads as -1 and so counts as edited too.
        if (file.now != file.time) {
            log(LogLevel::Info, "File " + file.path + " modified by user");
            return true;
        }
    }
    return false;
}

void ConfigWatcher::drain() {
    if (!waitForHandlers(kDrainWaitMs)) {
        stopAllHandlers();
        accumulatedMs_ = 0;
        return;
    }
    accumulatedMs_ += kDrainStepMs;
    if (accumulatedMs_ < kDrainQuietMs) return;
    phase_ = Phase::Done;
    endServingPeriod_();
}

}  // namespace zelk
