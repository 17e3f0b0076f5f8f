#include "server/server_state.h"

#include "runtime/date_time.h"
#include "runtime/file_system.h"
#include "runtime/ini_store.h"
#include "runtime/log.h"

namespace zelk {

namespace {

constexpr char kFiltersChecksum[] = "filters_checksum";
constexpr char kPid[] = "pid";
constexpr char kStarted[] = "started";
constexpr char kStopped[] = "stopped";
constexpr char kRunning[] = "running";

}  // namespace

std::uint32_t filtersChecksum(bool filtering, std::uint32_t filterManagerChecksum,
                              std::uint32_t whitelistChecksum) {
    std::uint32_t sum = (filtering ? 1u : 0u) + filterManagerChecksum + whitelistChecksum;
    return sum & 0x7fffffffu;
}

bool loadServerState(const std::string& statePath, std::uint32_t checksum,
                     const std::string& blockCachePath) {
    log(LogLevel::Debug, "Loading state");
    IniStore state;
    // A missing file is a first run: an empty store.
    state.load(statePath);
    if (!state.get(kPid).empty()) log(LogLevel::Error, "Previous run terminated abnormally");
    state.set(kPid, processIdText());
    state.set(kStarted, formatDateTime(now()));
    state.remove(kStopped);
    state.remove(kRunning);
    // The sign bit is clear, so the checksum always fits the int that the file is read as.
    int current = static_cast<int>(checksum);
    bool changed = state.getInt(kFiltersChecksum, 0) != current;
    if (changed) {
        log(LogLevel::Info, "Filters configuration changed, reseting " + blockCachePath);
        deleteFile(blockCachePath);
        state.setInt(kFiltersChecksum, current);
    }
    // A state file that cannot be written only costs the next start its report.
    (void)state.save(statePath);
    return changed;
}

void saveServerState(const std::string& statePath, std::uint32_t checksum) {
    IniStore state;
    state.set(kPid, "");
    state.set(kStopped, formatDateTime(now()));
    state.setInt(kFiltersChecksum, static_cast<long>(checksum));
    (void)state.save(statePath);
}

}  // namespace zelk
