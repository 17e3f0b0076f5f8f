// Basic credentials from an (Proxy-)Authorization header value of arbitrary bytes, and the
// same bytes sent the way a browser sends a user name and password. Whatever parses must
// encode and parse back to the same user and password; what a browser sends must come
// back split at its first ':'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "access/authentication.h"
#include "runtime/base64.h"

using namespace zelk;

namespace {

std::string headerFor(std::string_view userColonPassword) {
    return "Basic " + base64Encode(userColonPassword);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (std::optional<Credentials> parsed = parseBasicCredentials(text)) {
        // The user name ends at the first ':', so it never holds one.
        if (parsed->user.find(':') != std::string::npos) std::abort();
        std::optional<Credentials> again =
            parseBasicCredentials(headerFor(parsed->user + ":" + parsed->password));
        if (!again || again->user != parsed->user || again->password != parsed->password)
            std::abort();
    }

    std::optional<Credentials> sent = parseBasicCredentials(headerFor(text));
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (sent) std::abort();
    } else if (!sent || sent->user != text.substr(0, colon) ||
               sent->password != text.substr(colon + 1)) {
        std::abort();
    }
    return 0;
}
