// An upstream proxy's answer to a CONNECT, read from arbitrary bytes as they arrive in
// pieces: the verdict may only change once the head is complete, and what follows an
// accepting head is handed over exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upstream/tunnel_opener.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ProxyAnswer whole = readProxyAnswer(text);
    if (whole.state == ProxyAnswer::State::kOpen) {
        if (whole.rest.size() > text.size() ||
            text.compare(text.size() - whole.rest.size(), std::string::npos, whole.rest) != 0) {
            std::abort();
        }
    }
    // As the bytes come in: once decided, more bytes do not change the verdict.
    std::string received;
    ProxyAnswer::State decided = ProxyAnswer::State::kIncomplete;
    for (char c : text.substr(0, 2048)) {
        received += c;
        ProxyAnswer answer = readProxyAnswer(received);
        if (decided != ProxyAnswer::State::kIncomplete && answer.state != decided) std::abort();
        decided = answer.state;
    }
    return 0;
}
