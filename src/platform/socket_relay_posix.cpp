#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/socket.h"
#include "platform/socket_relay.h"

namespace zelk::platform {

bool openRelayPipe(RelayPipe& pipe) {
    // A splice to a socket whose peer has gone cannot be told not to raise SIGPIPE.
    initializeNetwork();
    closeRelayPipe(pipe);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    // A larger pipe moves more per call; where the system refuses, the default serves.
    (void)::fcntl(ends[1], F_SETPIPE_SZ, kRelayPipeBytes);
    pipe.readEnd = ends[0];
    pipe.writeEnd = ends[1];
    return true;
}

void closeRelayPipe(RelayPipe& pipe) {
    if (pipe.readEnd != kInvalidHandle) ::close(pipe.readEnd);
    if (pipe.writeEnd != kInvalidHandle) ::close(pipe.writeEnd);
    pipe = RelayPipe();
}

namespace {

void noteFailure(RelayMove& move, bool fromSide, int code) {
    // A blocking call that its socket's time-out ended reports EAGAIN.
    if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT) code = kSocketTimedOut;
    errno = code;
    move.failed = true;
    move.fromSide = fromSide;
}

// What stays in the pipe after a failed write is lost with the connection that failed;
// the pipe must start the next move empty.
void emptyPipe(const RelayPipe& pipe) {
    char discard[4096];
    int pending = 0;
    while (::ioctl(pipe.readEnd, FIONREAD, &pending) == 0 && pending > 0) {
        size_t chunk = std::min(static_cast<size_t>(pending), sizeof discard);
        if (::read(pipe.readEnd, discard, chunk) <= 0) break;
    }
}

}  // namespace

RelayMove moveBetween(Handle source, Handle destination, const RelayPipe& pipe, long count) {
    RelayMove move;
    if (count <= 0) return move;
    if (count > kRelayPipeBytes) count = kRelayPipeBytes;
    ssize_t taken;
    do {
        // SPLICE_F_NONBLOCK concerns the pipe only (it is empty); the socket waits as its
        // blocking reads do.
        taken = ::splice(source, nullptr, pipe.writeEnd, nullptr, static_cast<size_t>(count),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (taken < 0 && errno == EINTR);
    if (taken < 0) {
        noteFailure(move, true, errno);
        return move;
    }
    if (taken == 0) {
        move.ended = true;
        return move;
    }
    while (move.moved < taken) {
        ssize_t given = ::splice(pipe.readEnd, nullptr, destination, nullptr,
                                 static_cast<size_t>(taken - move.moved), SPLICE_F_MOVE);
        if (given < 0 && errno == EINTR) continue;
        if (given <= 0) {
            int code = given == 0 ? EPIPE : errno;
            emptyPipe(pipe);
            noteFailure(move, false, code);
            return move;
        }
        move.moved += given;
    }
    return move;
}

}  // namespace zelk::platform
