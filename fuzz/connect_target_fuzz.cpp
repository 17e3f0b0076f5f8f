// The target of a CONNECT request ("host:port") as the handler reads it: the bytes as the
// request-target of a CONNECT head read through the connection buffer, and the same bytes
// taken as the target directly. The endpoint must agree with an independent reading (the
// host is all before the first ':', or before the first ':' after a ']' when the text
// begins with '[', the port strtol's reading of the rest, clamped to int)
// and must survive its text form.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_message.h"
#include "net/endpoint.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

int expectedPort(std::string_view text) {
    // strtol stops at the first byte that is no digit, as at an embedded NUL.
    std::string terminated(text);
    long value = std::strtol(terminated.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void checkTarget(std::string_view text) {
    const Endpoint endpoint = Endpoint::parse(text);
    // An IPv6 host stands in brackets, whose colons are its own: the port follows the
    // first ':' after the first ']'.
    std::size_t colon = text.find(':');
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) colon = text.find(':', close);
    }
    if (colon == std::string_view::npos) {
        if (endpoint.host != text || endpoint.port != 0) std::abort();
    } else {
        if (endpoint.host != text.substr(0, colon)) std::abort();
        if (endpoint.port != expectedPort(text.substr(colon + 1))) std::abort();
    }
    // Pool keys and log lines use the text form; it must name the same endpoint.
    if (Endpoint::parse(endpoint.toString()) != endpoint) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkTarget(text);

    StringStream source("CONNECT " + std::string(text) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    BufferedStream buffered(source);
    HttpRequest request;
    if (request.readHead(buffered) != HeadStatus::kOk) return 0;
    // Only what survives the request line reaches the handler: never a space or a line end.
    if (request.urlString().find_first_of(" \r\n") != std::string::npos) std::abort();
    checkTarget(request.urlString());
    return 0;
}
