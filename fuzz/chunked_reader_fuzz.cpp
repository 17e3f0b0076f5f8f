// A chunked body over arbitrary bytes, read in pieces of sizes the input chooses, with
// look-ahead bytes given back now and then. The first byte chooses the buffer capacity
// and the piece pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/message_body.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    StringStream source(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    BufferedStream buffered(source, 16 << (control & 7));
    ChunkedReader reader(buffered);

    char block[1024];
    std::size_t total = 0;
    for (int round = 0;; ++round) {
        int want = 1 + ((control >> 3) * 37 + round * 13) % 1024;
        int n = reader.read(block, want);
        if (n < 0 || n > want) std::abort();
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if ((round + control) % 5 == 0) {
            char again = 0;
            if (!reader.unget() || reader.read(&again, 1) != 1 || again != block[n - 1])
                std::abort();
        }
    }
    // The body is made of input bytes, never more than there were.
    if (total > size) std::abort();
    // A body either ends whole, or fails as malformed or as cut off before its end.
    int error = reader.error();
    if (error != 0 && error != kMalformedChunkedBody && error != kTruncatedBody) std::abort();
    return 0;
}
