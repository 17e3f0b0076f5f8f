#include "net/tunnel.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/stopwatch.h"

namespace zelk {

namespace {

// Writes all of data, repeating partial writes; false when a write gives 0. What was
// written counts even when the rest fails.
bool writeAllTo(Socket& to, const char* data, std::size_t count, std::uint64_t& counter) {
    while (count > 0) {
        int chunk = static_cast<int>(std::min<std::size_t>(count, kTunnelBlockSize));
        int written = to.write(data, chunk);
        if (written <= 0) return false;
        counter += static_cast<std::uint64_t>(written);
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// One block from a readable side to the other; false when the relay must end.
bool relayBlock(Socket& from, Socket& to, std::uint64_t& counter) {
    char block[kTunnelBlockSize];
    int got = from.read(block, sizeof block);
    if (got <= 0) return false;
    return writeAllTo(to, block, static_cast<std::size_t>(got), counter);
}

}  // namespace

TunnelResult relayTunnel(Socket& client, Socket& server, std::string_view buffered,
                         std::uint64_t idleLimitMs, const std::atomic<bool>& stop) {
    TunnelResult result;
    Stopwatch total;
    Stopwatch idle;
    bool open = writeAllTo(server, buffered.data(), buffered.size(), result.upload);
    while (open) {
        if (stop) {
            result.end = TunnelEnd::kStopped;
            break;
        }
        std::uint64_t quiet = idle.elapsed();
        if (quiet >= idleLimitMs) {
            result.end = TunnelEnd::kIdle;
            break;
        }
        int wait =
            static_cast<int>(std::min<std::uint64_t>(idleLimitMs - quiet, kTunnelStopCheckMs));
        int ready = Socket::waitEitherReadable(client, server, wait);
        if (ready < 0) break;
        if (ready == 0) continue;
        if (ready & platform::kFirstReady) open = relayBlock(client, server, result.upload);
        if (open && (ready & platform::kSecondReady)) {
            open = relayBlock(server, client, result.download);
        }
        idle.restart();
    }
    // The handler's stop closes the client socket, which shows here as a failed read.
    if (stop) result.end = TunnelEnd::kStopped;
    result.milliseconds = total.elapsed();
    return result;
}

std::string tunnelClosedMessage(const std::string& target, const std::string& userName,
                                const TunnelResult& result) {
    // "Tunnel to %s closed. User: %s, download: %lu, upload: %lu, time: %0.1f sec"
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%0.1f",
                  static_cast<double>(result.milliseconds) * 0.001);
    return "Tunnel to " + target + " closed. User: " + userName +
           ", download: " + std::to_string(result.download) +
           ", upload: " + std::to_string(result.upload) + ", time: " + seconds + " sec";
}

}  // namespace zelk
