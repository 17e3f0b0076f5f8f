#pragma once
// The exchange in progress on one client connection, as the request handler keeps it and
// as filters and administration pages see it: the client, its user, the request and
// response heads and what the handler has learnt about the request so far.
//
// FilterContext is the view the filters are created with. RequestContext holds the data
// behind it; the handler owns one per connection and starts every request with
// beginRequest, the one place where the state of the previous request is let go. Used
// only by the handler's thread, and by filter objects while that thread runs them.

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

    // The request's URL, completed from its Host header.
    virtual const Url& requestUrl() const = 0;
    // The URL of the request's Referer header; empty when there is none.
    virtual const Url& referrerUrl() const = 0;
    // The proxy user authenticated on the connection; empty when none is.
    virtual const std::string& userName() const = 0;
    // The first "Content-Type" value of the request and of the response; empty if absent.
    virtual std::string requestContentType() const = 0;
    virtual std::string responseContentType() const = 0;
};

class RequestContext final : public FilterContext {
public:
    const Url& requestUrl() const override { return url; }
    const Url& referrerUrl() const override { return referrer; }
    const std::string& userName() const override { return user; }
    std::string requestContentType() const override { return request.get("Content-Type"); }
    std::string responseContentType() const override { return response.get("Content-Type"); }

    // Sets everything that belongs to one request back to where a request starts;
    // filtering says whether the filtering switch is on for it. What belongs to the
    // connection stays (see the fields).
    void beginRequest(bool filtering);

    // The connection's, kept from request to request.
    Endpoint client;   // the peer of the client socket
    std::string user;  // once known, the user stays for the connection
    // The current request head, replaced by each request read.
    HttpRequest request;
    // The connection's one response object: every answer is built in it, and an answer
    // that keeps the status keeps the reason phrase of the one before.
    HttpResponse response;

    // The request's, reset by beginRequest.
    Url url;
    Url referrer;
    Endpoint target;  // the request's server (port 80 when the URL names none)
    bool adminRequest = false;
    bool filteringOn = true;
    // The version the client sent, before the request is rewritten for the server.
    bool clientBelowHttp11 = false;
    // The request body has been read (forwarded or drained): a second drain must not take
    // the next request's bytes.
    bool requestBodyDone = false;
    // The client's address was added to X-Forwarded-For, which a head sent again must
    // not repeat.
    bool forwardedForAdded = false;
    int requestHeadAttempts = 0;
    // The request went out again on a new server connection after a reused one closed
    // without an answer; it is not sent a third time.
    bool resentOnNewConnection = false;
};

}  // namespace zelk
