// A request head read from arbitrary bytes through the connection buffer. Whatever is
// read must write out and read back to the same head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_message.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

bool sameHead(const HttpRequest& a, const HttpRequest& b) {
    if (a.startLine() != b.startLine() || a.fieldCount() != b.fieldCount()) return false;
    for (int i = 0; i < a.fieldCount(); ++i)
        if (a.field(i).name != b.field(i).name || a.field(i).values != b.field(i).values)
            return false;
    return true;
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

    StringStream out;
    if (!request.writeHead(out)) std::abort();
    if (out.text().size() > kMaxHeadBytes / 2) return 0;
    out.seek(0, Stream::kBegin);
    HttpRequest again;
    if (again.readHead(out) != HeadStatus::kOk || !sameHead(request, again)) std::abort();
    return 0;
}
