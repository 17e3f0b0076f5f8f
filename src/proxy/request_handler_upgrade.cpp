// Switching protocols: what the handler does with a server's "101 Switching Protocols".

#include <string>
#include <string_view>

#include "proxy/protocol_upgrade.h"
#include "proxy/request_handler.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// Whether the comma-separated list value holds token (letter case ignored).
bool listHolds(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (equalsNoCase(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value = value.substr(comma + 1);
    }
    return false;
}

bool connectionListHolds(const HttpHeaders& head, std::string_view token) {
    const std::vector<std::string>* values = head.values("Connection");
    if (values == nullptr) return false;
    for (const std::string& value : *values) {
        if (listHolds(value, token)) return true;
    }
    return false;
}

}  // namespace

std::string upgradeToForward(const HttpRequest& request, bool inspected) {
    if (!inspected || request.method() != "GET" || !connectionListHolds(request, "Upgrade")) {
        return {};
    }
    std::string upgrade = request.get("Upgrade");
    // One protocol, the one the relay is for.
    return equalsNoCase(trim(upgrade), "websocket") ? trim(upgrade) : std::string();
}

void offerUpgrade(HttpRequest& request, const std::string& upgrade) {
    request.set("Connection", "Upgrade");
    request.set("Upgrade", upgrade);
}

bool switchWasOffered(const HttpRequest& request, const HttpResponse& response) {
    return !request.get("Upgrade").empty() && connectionListHolds(request, "Upgrade") &&
           equalsNoCase(trim(response.get("Upgrade")), trim(request.get("Upgrade")));
}

void RequestHandler::switchProtocols() {
    HttpResponse& response = context_.response;
    if (!inspection_ || !switchWasOffered(context_.request, response)) {
        // The request went without an offer, so the server left HTTP unasked; what it sends
        // now is of no protocol the client or a later request could read.
        log(LogLevel::Error, "Unrequested protocol switch from " + context_.target.toString());
        return answerServerFault(502, "Bad Gateway",
                                 "The server switched to a protocol the proxy does not pass on.");
    }
    // The head goes as the server sent it, its own hop-by-hop headers but the switch
    // itself left out; the connection then belongs to the new protocol.
    const std::string upgrade = response.get("Upgrade");
    removeConnectionOptions(response);
    response.remove("Keep-Alive");
    response.set("Connection", "Upgrade");
    response.set("Upgrade", upgrade);
    clientKeepAlive_ = false;
    server_.setKeep(false);
    if (!sendResponseHead()) return setState(kDone);
    relayUpgradedInspection();
}

}  // namespace zelk
