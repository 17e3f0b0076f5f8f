#include "net/tunnel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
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

// Moves blocks one way or the other. A side that sends a lot is relayed inside the system
// through a pipe (where the system can), which spares the copies through the proxy; a
// side that sends little, as in a conversation, goes through a buffer, which for a few
// bytes takes less time than the pipe's two moves. Each direction switches by what its
// last block was.
class BlockMover {
public:
    BlockMover() : buffer_(std::make_unique<char[]>(kTunnelBlockSize)) {
        piped_ = platform::openRelayPipe(pipe_);
    }
    ~BlockMover() { platform::closeRelayPipe(pipe_); }
    BlockMover(const BlockMover&) = delete;
    BlockMover& operator=(const BlockMover&) = delete;

    // The state of one direction.
    struct Direction {
        std::uint64_t* counter;
        bool bulk = false;  // its last block was large: the next goes through the pipe
    };

    // One block from a readable side to the other; false when the relay must end.
    bool move(ConnectedSocket& from, ConnectedSocket& to, Direction& direction) {
        if (direction.bulk) {
            long moved = from.relayTo(to, pipe_, platform::kRelayPipeBytes);
            *direction.counter += static_cast<std::uint64_t>(moved);
            direction.bulk = moved >= kLargeBlock;
            return moved > 0 && from.error() == 0 && to.error() == 0;
        }
        int got = from.read(buffer_.get(), kTunnelBlockSize);
        if (got <= 0) return false;
        direction.bulk = piped_ && got >= kLargeBlock;
        return writeAllTo(to, buffer_.get(), static_cast<std::size_t>(got), *direction.counter);
    }

private:
    // A block at least this large tells of more waiting behind it.
    static constexpr long kLargeBlock = 16384;

    platform::RelayPipe pipe_;
    bool piped_ = false;
    std::unique_ptr<char[]> buffer_;
};

// After a block has moved, the relay looks this often without waiting before it sleeps in
// the wait: in a conversation the answer tends to come within microseconds, and a thread
// that sleeps first and is woken then adds that much to every round trip. A busy tunnel
// never gets here (a side is always ready), an idle one pays this once per burst.
constexpr int kSpinLooks = 40;

}  // namespace

TunnelResult relayTunnel(ConnectedSocket& client, ConnectedSocket& server,
                         std::string_view buffered, std::uint64_t idleLimitMs,
                         const std::atomic<bool>& stop) {
    TunnelResult result;
    Stopwatch total;
    Stopwatch idle;
    BlockMover mover;
    BlockMover::Direction upload{&result.upload};
    BlockMover::Direction download{&result.download};
    int spin = 0;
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
        int ready = 0;
        for (int look = 0; look < spin && ready == 0; ++look) {
            ready = Socket::waitEitherReadable(client, server, 0);
        }
        spin = 0;
        if (ready == 0) ready = Socket::waitEitherReadable(client, server, wait);
        if (ready < 0) break;
        if (ready == 0) continue;
        if (ready & platform::kFirstReady) open = mover.move(client, server, upload);
        if (open && (ready & platform::kSecondReady)) open = mover.move(server, client, download);
        idle.restart();
        spin = kSpinLooks;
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
