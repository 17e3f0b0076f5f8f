// Requests for the proxy's own site (states 1 and 2): the dispatch by path, the
// administrative check in front of every page the site keeps for administrators, and the
// exchange through which a page reads the request and answers it.

#include <memory>
#include <string>
#include <string_view>

#include "http/message_body.h"
#include "proxy/admin_site.h"
#include "proxy/request_handler.h"

namespace zelk {

class RequestHandler::SiteExchange final : public AdminExchange {
public:
    explicit SiteExchange(RequestHandler& handler) : handler_(handler) {}

    const HttpRequest& request() const override { return handler_.context_.request; }
    const Url& url() const override { return handler_.context_.url; }
    const std::string& userName() const override { return handler_.context_.user; }
    const Endpoint& clientEndpoint() const override { return handler_.context_.client; }

    Stream& requestBody() override {
        if (!body_) {
            // From here on this reader is where the body is read, drained included.
            body_ = requestBodyReader(handler_.context_.request, handler_.clientReader_);
            handler_.context_.requestBodyDone = true;
        }
        return *body_;
    }

    std::string readRequestBody() override {
        std::string text;
        readAll(requestBody(), text);
        return text;
    }

    bool sendContent(std::string_view body, std::string_view contentType) override {
        if (!beginAnswer()) return false;
        return endAnswer(handler_.sendContent(body, contentType));
    }
    bool sendRedirect(std::string_view location) override {
        if (!beginAnswer()) return false;
        return endAnswer(handler_.sendRedirect(location));
    }
    bool sendError(int status) override {
        if (!beginAnswer()) return false;
        return endAnswer(handler_.sendErrorResponse(status));
    }
    bool serveFile() override {
        if (!beginAnswer()) return false;
        return endAnswer(handler_.serveFile());
    }
    void endConnection() override {
        endsConnection_ = true;
        handler_.clientKeepAlive_ = false;
    }

    void logOut() override {
        // The remembered login goes, and the credentials the browser still sends are
        // refused once.
        const std::string& user = handler_.context_.user;
        if (user.empty()) return;
        handler_.settings_.users()->markLoggedOut(user);
        handler_.settings_.loginCache().remove(user);
    }

    // The rest of the body, so that the next request starts at its first byte.
    void finishBody() {
        if (body_) {
            drainStream(*body_);
        } else {
            handler_.drainRequestBody();
        }
    }
    bool answered() const { return answered_; }
    // The state after the page: the next request, unless the answer failed or the page
    // ended the connection.
    int nextState() const { return sentWhole_ && !endsConnection_ ? kReadingRequest : kDone; }

private:
    // One answer per request: a second would be read as the answer to the next one.
    bool beginAnswer() {
        if (answered_) return false;
        answered_ = true;
        finishBody();
        return true;
    }
    bool endAnswer(bool sent) {
        sentWhole_ = sent;
        return sent;
    }

    RequestHandler& handler_;
    std::unique_ptr<Stream> body_;
    bool answered_ = false;
    bool sentWhole_ = false;
    bool endsConnection_ = false;
};

void RequestHandler::serveAdmin() {
    std::string path = context_.url.path();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    AdminSite& site = services_->admin;
    AdminAccess access = site.accessOf(path);
    if (access == AdminAccess::File) return setState(serveFile() ? kReadingRequest : kDone);
    // The check answers a refusal itself; the page is not reached then.
    if (access == AdminAccess::Administrative && !checkClientAccess(true)) return;

    SiteExchange exchange(*this);
    site.servePage(path, exchange);
    exchange.finishBody();
    // A page that sent nothing still owes the client an answer.
    if (!exchange.answered()) exchange.sendError(500);
    setState(exchange.nextState());
}

}  // namespace zelk
