// Url parse, text form and resolution on arbitrary bytes. The first byte chooses the
// parse mode and where the input splits into a base and a reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/url.h"

using zelk::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool hostFirst = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t split = text.empty() ? 0 : (data[0] >> 1) % (text.size() + 1);

    Url url(text, hostFirst);
    if (!text.empty() && url.toString() != text) std::abort();  // an unchanged url keeps its text
    for (char c : url.host())
        if (c >= 'A' && c <= 'Z') std::abort();

    Url base(text.substr(0, split), false);
    Url reference(text.substr(split), hostFirst);
    reference.resolve(base);
    Url again(reference.toString(), false);
    again.setPath(again.path() + "x");
    (void)again.toString();
    (void)zelk::registeredDomain(url.host());
    (void)url.hostPort();

    Url pathForm(text, hostFirst);
    pathForm.toPathForm();
    // A target in path form is what a server is sent: it always starts with '/'.
    if (!text.empty() && pathForm.toString()[0] != '/') std::abort();
    return 0;
}
