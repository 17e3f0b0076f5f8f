#pragma once
// The points at which filtering takes part in an exchange, as the request handler calls
// them. The filter library, which owns the filters, the whitelist and the block cache,
// sits above this one: it implements RequestFilters, and the server hands its instance to
// every handler among the request services. PassThroughFilters, the default, lets
// everything pass: no URL is whitelisted, the block cache has no entry, no filter acts
// and bodies go through unchanged.
//
// The handler calls only while filtering is on for the request (the switch is on and the
// URL is not whitelisted), except isWhitelisted, which decides that. Every call comes
// from the thread of the handler whose context it gets, while one implementation serves
// all handlers, so it locks for itself. What a call returns (the body chains, the HTML
// pipeline) are the request's own filter objects: the handler owns them until the
// request is finished, and the context they were made with outlives them.

#include <memory>
#include <string>
#include <utility>

#include "http/http_message.h"
#include "http/url.h"
#include "proxy/request_context.h"
#include "runtime/stream.h"

namespace zelk {

// What the filters decided about a request or a response.
enum class Verdict {
    Continue,    // go on with the exchange
    Disconnect,  // end the connection without an answer
    Redirect,    // answer with a redirect to redirectTo
    Answer,      // answer with an empty response of the status
};

struct FilterVerdict {
    Verdict verdict = Verdict::Continue;
    // Answer: the status of the answer.
    int status = 0;
    // Redirect: the Location as the client gets it ("/" when empty).
    std::string redirectTo;

    static FilterVerdict disconnect() { return {Verdict::Disconnect, 0, {}}; }
    static FilterVerdict redirect(std::string location) {
        return {Verdict::Redirect, 0, std::move(location)};
    }
    static FilterVerdict answer(int status) { return {Verdict::Answer, status, {}}; }
    // The verdict of a filter action code: 0 nothing decided, 1 blocked, 2 redirected to
    // redirectUrl, any other code an HTTP status to answer with.
    static FilterVerdict fromActionCode(int code, std::string redirectUrl);

    bool decided() const { return verdict != Verdict::Continue; }
    friend bool operator==(const FilterVerdict&, const FilterVerdict&) = default;
};

// A response body on its way through the raw filters, and what they decided when they
// were started, before the response head goes out.
struct FilteredBody {
    std::unique_ptr<Stream> stream;  // never null; reads the body as filtered
    FilterVerdict verdict;
    // No filter takes part in the body: the stream gives it byte for byte as it came, and
    // reads no more of it than it is asked for. The server's Content-Length then still
    // holds for what the client gets, and the rest of a long body may pass from socket to
    // socket without the stream.
    bool unchanged = false;
};

class RequestFilters {
public:
    RequestFilters() = default;
    RequestFilters(const RequestFilters&) = delete;
    RequestFilters& operator=(const RequestFilters&) = delete;
    virtual ~RequestFilters() = default;

    // Whether the whitelist exempts url from all filtering.
    virtual bool isWhitelisted(const Url& url) = 0;
    // For a GET: an earlier block or redirect of the request URL for the user (the block
    // cache); Continue when there is none. The implementation logs the action it repeats.
    virtual FilterVerdict cachedDecision(const FilterContext& context) = 0;
    // For a 301 or 302 response: an earlier block or redirect of location, where the
    // response points, for the user; Continue when there is none. On a hit the decision
    // is remembered for the request URL as well, and the action logged.
    virtual FilterVerdict checkRedirectTarget(const FilterContext& context,
                                              const Url& location) = 0;
    // The HTTP filters on the request head, which they may change, before it is sent.
    virtual FilterVerdict filterRequestHead(const FilterContext& context, HttpRequest& request) = 0;
    // The HTTP filters on the response head (not for 301 and 302), before it is sent.
    virtual FilterVerdict filterResponseHead(const FilterContext& context,
                                             HttpResponse& response) = 0;
    // The raw request filters over the request body on its way to the server; never null.
    virtual std::unique_ptr<Stream> filterRequestBody(const FilterContext& context,
                                                      Stream& body) = 0;
    // The external and raw filters over the decoded body of a response with status 200,
    // already started, so that their verdict is known before anything is sent.
    virtual FilteredBody filterResponseBody(const FilterContext& context, Stream& body) = 0;
    // The HTML stages over an HTML page (as the raw filters deliver it): a stream of the
    // rewritten page, or null when no HTML filter takes part and the page goes out as it
    // comes.
    virtual std::unique_ptr<Stream> rewriteHtml(const FilterContext& context, Stream& page) = 0;
};

// No filtering at all: the exchange goes on as it came.
class PassThroughFilters : public RequestFilters {
public:
    bool isWhitelisted(const Url&) override { return false; }
    FilterVerdict cachedDecision(const FilterContext&) override { return {}; }
    FilterVerdict checkRedirectTarget(const FilterContext&, const Url&) override { return {}; }
    FilterVerdict filterRequestHead(const FilterContext&, HttpRequest&) override { return {}; }
    FilterVerdict filterResponseHead(const FilterContext&, HttpResponse&) override { return {}; }
    std::unique_ptr<Stream> filterRequestBody(const FilterContext&, Stream& body) override;
    FilteredBody filterResponseBody(const FilterContext&, Stream& body) override;
    std::unique_ptr<Stream> rewriteHtml(const FilterContext&, Stream&) override { return nullptr; }
};

}  // namespace zelk
