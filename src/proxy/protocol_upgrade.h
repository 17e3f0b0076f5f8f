#pragma once
// Requests that ask the server to switch protocols ("Upgrade"). The proxy passes on one
// kind of switch only: a WebSocket inside an inspected HTTPS tunnel, after which the
// connection is relayed both ways untouched. Everywhere else the offer goes with the
// other hop-by-hop headers, and a server that switches all the same gets no client.

#include <string>

#include "http/http_message.h"

namespace zelk {

// The Upgrade value to forward for request, read before its hop-by-hop headers go: the
// request asks for a WebSocket, names Upgrade as a connection option, and comes through
// an inspected tunnel (inspected). Empty otherwise.
std::string upgradeToForward(const HttpRequest& request, bool inspected);

// Puts the offer back on a request whose hop-by-hop headers have gone.
void offerUpgrade(HttpRequest& request, const std::string& upgrade);

// Whether the server's 101 answers a switch that request, as sent, offered.
bool switchWasOffered(const HttpRequest& request, const HttpResponse& response);

}  // namespace zelk
