// A response head read from arbitrary bytes, then its body for a GET request read to the
// end, as the handler does with a server's answer.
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
    StringStream source(std::string(reinterpret_cast<const char*>(data), size));
    BufferedStream buffered(source);
    HttpResponse response;
    if (response.readHead(buffered) != HeadStatus::kOk) return 0;
    (void)response.isKeepAlive();
    (void)reasonPhrase(response.status());

    StringStream out;
    if (!response.writeHead(out)) std::abort();

    HttpRequest request;
    request.parseStartLine("GET http://example.org/ HTTP/1.1");
    auto body = responseBodyReader(response, request, buffered);
    // The decoded body may be larger than the input (a small deflate bomb), so the read
    // is capped rather than the input.
    char block[4096];
    std::size_t total = 0;
    for (int n; total < (1u << 22) && (n = body->read(block, sizeof block)) > 0;)
        total += static_cast<std::size_t>(n);
    (void)body->errorText(body->error());

    prepareClientResponseHead(response, request, size % 2 == 0);
    out.setText({});
    if (!response.writeHead(out)) std::abort();
    return 0;
}
