#pragma once
// The proxy's own web site, as the request handler serves it. The administration library
// sits above this one: it implements AdminSite, and the server hands its instance to
// every handler among the request services. DefaultAdminSite, the default, serves the two
// built-in objects and the logout, and answers each administration page with a
// placeholder; every other path is a file of the HTTP root directory.
//
// The handler keeps the access checks: a path the site calls Administrative reaches
// servePage only after the administrative access check has passed (a refusal has been
// answered by then), so no page can forget it. Each request reaches the site on the
// thread of its handler, many at once, so a site locks what it shares.

#include <string>
#include <string_view>

#include "http/http_message.h"
#include "http/url.h"
#include "net/endpoint.h"
#include "runtime/stream.h"

namespace zelk {

// The page that serves the certificate of the proxy's own authority, for installing it in
// browsers; it exists while HTTPS inspection is on.
inline constexpr const char* kCaCertificatePage = "ca.crt";

// How a path of the site (the URL path without its leading '/') is reached.
enum class AdminAccess {
    File,            // no page: the file of the HTTP root directory, for every client
    Open,            // a page or object for every client
    Administrative,  // a page for administrators only, behind the administrative check
};

// One request to the site, as a page reads and answers it. The handler implements it for
// the request in progress; it is valid during servePage only.
class AdminExchange {
public:
    AdminExchange() = default;
    AdminExchange(const AdminExchange&) = delete;
    AdminExchange& operator=(const AdminExchange&) = delete;
    virtual ~AdminExchange() = default;

    virtual const HttpRequest& request() const = 0;
    // The request's URL; the page's query parameters are its query.
    virtual const Url& url() const = 0;
    // The proxy user of the connection; empty when none is known.
    virtual const std::string& userName() const = 0;
    virtual const Endpoint& clientEndpoint() const = 0;

    // The request body as the client sends it, decoded from its framing. What a page
    // leaves unread is drained before its answer goes out.
    virtual Stream& requestBody() = 0;
    // The rest of the request body, read to its end (the form of a POST).
    virtual std::string readRequestBody() = 0;

    // The answers; a page sends one. Each is true when it went out whole.
    virtual bool sendContent(std::string_view body, std::string_view contentType) = 0;
    // A 302 to location ("/" when empty).
    virtual bool sendRedirect(std::string_view location) = 0;
    // An empty answer with the status.
    virtual bool sendError(int status) = 0;
    // The file of the HTTP root directory that the URL names, or 404.
    virtual bool serveFile() = 0;
    // The connection ends after the answer, whatever the client asked for.
    virtual void endConnection() = 0;

    // Forgets the user's login: the next request of the user must authenticate again.
    virtual void logOut() = 0;
};

class AdminSite {
public:
    AdminSite() = default;
    AdminSite(const AdminSite&) = delete;
    AdminSite& operator=(const AdminSite&) = delete;
    virtual ~AdminSite() = default;

    virtual AdminAccess accessOf(std::string_view path) const = 0;
    // Answers the request for path, one the site called Open or Administrative.
    virtual void servePage(const std::string& path, AdminExchange& exchange) = 0;
};

// The site before the administration pages exist.
class DefaultAdminSite : public AdminSite {
public:
    AdminAccess accessOf(std::string_view path) const override;
    void servePage(const std::string& path, AdminExchange& exchange) override;
};

}  // namespace zelk
