// A response head read from arbitrary bytes, then its body for a GET request read to the
// end, as the handler does with a server's answer. An accepted head carries none of the
// forms that readHead refuses, and neither does what goes to the client.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_message.h"
#include "http/message_body.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

bool isControl(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// A status of three digits from 100 on (or the 200 of a head-less answer), a reason
// without control bytes but tabs, names without blanks, tabs or control bytes, and values
// without NUL or CR.
void checkAccepted(const HttpResponse& response) {
    check(response.status() >= 100 && response.status() <= 999);
    for (char c : response.reason()) check(c == '\t' || !isControl(c));
    for (int i = 0; i < response.fieldCount(); ++i) {
        const HeaderField& field = response.field(i);
        check(!field.name.empty());
        for (char c : field.name) check(c != ' ' && !isControl(c));
        for (const std::string& value : field.values)
            check(value.find('\0') == std::string::npos && value.find('\r') == std::string::npos);
    }
}

// No folded line, no NUL, and no CR but those of the line ends.
void checkWritten(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') check(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n' && i + 1 < text.size())
            check(text[i + 1] != ' ' && text[i + 1] != '\t');
        check(text[i] != '\0');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StringStream source(std::string(reinterpret_cast<const char*>(data), size));
    BufferedStream buffered(source);
    HttpResponse response;
    if (response.readHead(buffered) != HeadStatus::kOk) return 0;
    (void)response.isKeepAlive();
    (void)reasonPhrase(response.status());
    checkAccepted(response);

    StringStream out;
    if (!response.writeHead(out)) std::abort();
    checkWritten(out.text());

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

    ClientFraming framing = chooseClientFraming(response, request, size % 2 == 0, size % 3 != 0);
    prepareClientResponseHead(response, framing, size % 5 != 0);
    out.setText({});
    if (!response.writeHead(out)) std::abort();
    checkWritten(out.text());
    return 0;
}
