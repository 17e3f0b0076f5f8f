#pragma once
// Moving bytes from one socket to another inside the system, without copying them through
// the process: where the system can (Linux: splice(2) through a pipe), a relay pipe takes
// what waits on one socket and hands it to the other; the pages move, nobody copies them.
// Where it cannot, openRelayPipe fails and callers copy through a buffer of their own.
//
// A pipe belongs to one thread at a time and is empty between two moves: moveBetween
// passes on everything it took before it returns, unless the destination fails.

#include "platform/file_io.h"

namespace zelk::platform {

struct RelayPipe {
    Handle readEnd = kInvalidHandle;
    Handle writeEnd = kInvalidHandle;
};

// The most one move takes: the pipe holds this much.
constexpr int kRelayPipeBytes = 1 << 20;

// False, with nothing held, when the system cannot relay between sockets.
bool openRelayPipe(RelayPipe& pipe);
void closeRelayPipe(RelayPipe& pipe);

// The outcome of one move.
struct RelayMove {
    long moved = 0;      // bytes that reached the destination
    bool ended = false;  // the source had ended its data (nothing moved then)
    // A call failed (lastError tells why); fromSide: the source's read, else the
    // destination's write. A time-out of either socket shows as kSocketTimedOut.
    bool failed = false;
    bool fromSide = false;
};

// Waits, as a blocking read of the source does (with its time-out), until some of its
// data is there, takes up to count bytes (at most kRelayPipeBytes) and writes them all to
// destination, waiting as a blocking send does.
RelayMove moveBetween(Handle source, Handle destination, const RelayPipe& pipe, long count);

}  // namespace zelk::platform
