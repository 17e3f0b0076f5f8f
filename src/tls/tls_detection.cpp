#include "tls/tls_stream.h"

namespace zelk::tls {

bool startsTlsHandshake(const char* data, int count) {
    // Record type 22 (handshake), then the major version 3.
    return count >= 2 && static_cast<unsigned char>(data[0]) == 0x16 &&
           static_cast<unsigned char>(data[1]) == 0x03;
}

}  // namespace zelk::tls
