#pragma once
// The guard of the paths that change something (a filter, the whitelist, a proxy mapping,
// the switches, a login). A browser that uses the proxy sends it whatever request any page
// it shows asks for, so without this guard a page from anywhere could rewrite the filters
// (External Filter commands included, which the proxy runs) or switch filtering off. Such
// a request comes from a page of another site, and browsers say so: "Origin" (or, where
// it is missing, "Referer") names that site, an "Origin" of "null" comes from a page that
// has no site to name, and "Sec-Fetch-Site" says "cross-site". A request carrying none of
// them comes from a program (curl, a script), not a page, and passes.
//
// Free functions; any thread.

#include "http/http_message.h"
#include "proxy/proxy_settings.h"

namespace zelk {

// Whether the request was sent on behalf of a page that is not one of the proxy's own:
// its "Origin", or without one its "Referer", is not an http URL of the proxy itself
// (by the rule that recognises requests addressed to the proxy), or its "Sec-Fetch-Site"
// is "cross-site".
bool isForeignRequest(const HttpRequest& request, const AddressSettings& addresses);

}  // namespace zelk
