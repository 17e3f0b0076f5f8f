#pragma once
// FilterContext: what a filter may ask about the exchange in progress when it decides
// whether and how to take part in a request. The request path implements it with its
// per-request state; filters and the objects they create see nothing else of the handler.
// A context lives as long as the request and is used on the handler's thread only, so the
// per-request objects keep a reference to it.

#include <string>

#include "http/http_message.h"
#include "http/url.h"
#include "net/endpoint.h"

namespace zelk {

class FilterContext {
public:
    FilterContext() = default;
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;
    virtual ~FilterContext() = default;

    // The request's URL, completed from its "Host" header.
    virtual const Url& requestUrl() const = 0;
    // The URL of the "Referer" header; empty when there is none.
    virtual const Url& referrerUrl() const = 0;
    // The proxy user authenticated on the connection; empty when none.
    virtual const std::string& userName() const = 0;
    // The first "Content-Type" value of the request and of the response; empty when absent.
    virtual std::string requestContentType() const { return request().get("Content-Type"); }
    virtual std::string responseContentType() const { return response().get("Content-Type"); }

    // The heads as the exchange holds them at the time of asking: the response head is
    // empty until it has been read.
    virtual const HttpRequest& request() const = 0;
    virtual const HttpResponse& response() const = 0;
    // The client's address (host as a dotted quad) and port.
    virtual const Endpoint& clientEndpoint() const = 0;
};

}  // namespace zelk
