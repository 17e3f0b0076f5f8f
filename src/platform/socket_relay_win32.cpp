#include "platform/socket_relay.h"

namespace zelk::platform {

// Winsock has no move from socket to socket inside the system (TransmitFile takes a file,
// not a socket): the relays copy through a buffer of their own here.
bool openRelayPipe(RelayPipe& pipe) {
    pipe = RelayPipe();
    return false;
}

void closeRelayPipe(RelayPipe& pipe) { pipe = RelayPipe(); }

RelayMove moveBetween(Handle, Handle, const RelayPipe&, long) {
    // Never reached: openRelayPipe gave no pipe to move through. Shows as the source's
    // failure, so that a caller that tried all the same ends its relay.
    RelayMove move;
    move.failed = true;
    move.fromSide = true;
    return move;
}

}  // namespace zelk::platform
