// The response body stack over arbitrary body bytes. The first byte chooses the content
// coding (none, gzip, x-gzip, deflate), the framing (chunked, counted, to the close) and
// the counted length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_message.h"
#include "http/message_body.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    static const char* const kCodings[] = {"", "gzip", "x-gzip", "deflate"};

    HttpResponse response;
    response.parseStartLine("HTTP/1.1 200 OK");
    if (control & 3) response.add("Content-Encoding", kCodings[control & 3]);
    switch ((control >> 2) % 3) {
        case 0:
            response.add("Transfer-Encoding", "chunked");
            break;
        case 1:
            response.add("Content-Length", std::to_string((size - 1) * ((control >> 4) + 1) / 16));
            break;
        default:
            break;
    }
    HttpRequest request;
    request.parseStartLine("GET / HTTP/1.1");

    StringStream source(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    BufferedStream buffered(source);
    auto body = responseBodyReader(response, request, buffered);
    char block[4096];
    std::size_t total = 0;
    for (int n; total < (1u << 22) && (n = body->read(block, sizeof block)) > 0;)
        total += static_cast<std::size_t>(n);
    int code = body->error();
    if (code != 0 && body->errorText(code).empty()) std::abort();
    return 0;
}
