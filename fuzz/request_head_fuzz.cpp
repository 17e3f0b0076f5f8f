// A request head read from arbitrary bytes through the connection buffer. Whatever is
// read must write out and read back to the same head, and an accepted head carries none of
// the forms that readHead refuses: a server behind the proxy reads it as the proxy does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_message.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

using namespace zelk;

namespace {

bool sameHead(const HttpRequest& a, const HttpRequest& b) {
    if (a.startLine() != b.startLine() || a.fieldCount() != b.fieldCount()) return false;
    for (int i = 0; i < a.fieldCount(); ++i)
        if (a.field(i).name != b.field(i).name || a.field(i).values != b.field(i).values)
            return false;
    return true;
}

bool isControl(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool hasControl(std::string_view text, bool tabAllowed) {
    for (char c : text)
        if (isControl(c) && !(tabAllowed && c == '\t')) return true;
    return false;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// None of the refused forms: control bytes in the request line or a value, a name that is
// empty or holds a blank, a tab or a control byte, several Host headers, a framing other
// than one length or one "chunked".
void checkAccepted(const HttpRequest& request) {
    check(!hasControl(request.method(), false) && !hasControl(request.urlString(), false));
    for (int i = 0; i < request.fieldCount(); ++i) {
        const HeaderField& field = request.field(i);
        check(!field.name.empty());
        for (char c : field.name) check(c != ' ' && !isControl(c));
        for (const std::string& value : field.values) check(!hasControl(value, true));
    }
    if (const auto* host = request.values("Host")) check(host->size() <= 1);
    if (const auto* codings = request.values("Transfer-Encoding"))
        check(codings->size() == 1 && equalsNoCase(trim(codings->front()), "chunked"));
    check(request.declaredLength().state != LengthState::kInvalid);
}

// What is passed on has no folded line and no CR but those of the line ends.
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
    HttpRequest request;
    if (request.readHead(buffered) != HeadStatus::kOk) return 0;
    (void)request.isKeepAlive();
    (void)request.declaredLength();
    (void)request.url().toString();
    request.removeUserInfo();
    checkAccepted(request);

    StringStream out;
    if (!request.writeHead(out)) std::abort();
    checkWritten(out.text());
    if (out.text().size() > kMaxHeadBytes / 2) return 0;
    out.seek(0, Stream::kBegin);
    HttpRequest again;
    if (again.readHead(out) != HeadStatus::kOk || !sameHead(request, again)) std::abort();
    return 0;
}
