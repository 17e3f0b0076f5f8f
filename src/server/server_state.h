#pragma once
// The state file kept between runs (data directory + "state"): whether the last run ended
// cleanly, and the filters checksum that tells whether the block cache still fits the
// filters. Free functions called on the `Server`'s thread at the start and the end of each
// serving period; every save replaces the file as a whole.

#include <cstdint>
#include <string>

namespace zelk {

// The published filtering switch (0 or 1) plus the filter manager's and the whitelist's
// checksums, summed in 32 bits, with the sign bit cleared.
std::uint32_t filtersChecksum(bool filtering, std::uint32_t filterManagerChecksum,
                              std::uint32_t whitelistChecksum);

// Reads the state file, reports a previous run that did not end cleanly, records this run
// (pid, start time) and, when the filters checksum changed, deletes the block cache file;
// true then, so that the caller forgets what the cache loaded from it.
bool loadServerState(const std::string& statePath, std::uint32_t checksum,
                     const std::string& blockCachePath);

// Replaces the state file by the record of a clean stop: filters_checksum, an empty pid
// and the stop time, nothing else.
void saveServerState(const std::string& statePath, std::uint32_t checksum);

}  // namespace zelk
