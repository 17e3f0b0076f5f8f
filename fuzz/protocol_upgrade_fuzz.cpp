// A request head and a response head from arbitrary bytes (split at the first NUL), read
// for a protocol switch: whatever the values, a forwarded offer names one protocol, and
// the offer put back on a request is one the server's matching answer agrees with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_message.h"
#include "proxy/protocol_upgrade.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    StringStream requestSource(input.substr(0, split));
    HttpRequest request;
    if (request.readHead(requestSource) != HeadStatus::kOk) return 0;
    HttpResponse response;
    if (split != std::string::npos) {
        StringStream responseSource(input.substr(split + 1));
        if (response.readHead(responseSource) != HeadStatus::kOk) return 0;
    }
    (void)switchWasOffered(request, response);
    std::string upgrade = upgradeToForward(request, true);
    if (upgradeToForward(request, false) != "") std::abort();
    if (upgrade.empty()) return 0;
    if (!equalsNoCase(upgrade, "websocket")) std::abort();
    offerUpgrade(request, upgrade);
    HttpResponse agreeing;
    agreeing.set("Upgrade", upgrade);
    if (!switchWasOffered(request, agreeing)) std::abort();
    return 0;
}
