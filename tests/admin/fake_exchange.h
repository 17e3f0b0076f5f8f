#pragma once
// An AdminExchange that a test fills in (method, target, headers, body, user, client) and
// that records the one answer a page gives, as the request handler would send it. One
// exchange per request; header-only.

#include <memory>
#include <string>
#include <string_view>

#include "http/http_message.h"
#include "http/url.h"
#include "net/endpoint.h"
#include "proxy/admin_site.h"
#include "runtime/string_stream.h"

namespace zelk::test {

class FakeExchange : public AdminExchange {
public:
    enum class Answer { None, Content, Redirect, Error, File };

    // target: the path and query as the page sees them ("/filters?no=1").
    FakeExchange(std::string_view method, std::string_view target, std::string body = {})
        : url_("http://127.0.0.1:8080" + std::string(target)), body_(std::move(body)) {
        request_.setMethod(method);
        request_.setUrl(url_);
    }

    FakeExchange& header(std::string_view name, std::string_view value) {
        request_.add(name, value);
        return *this;
    }
    FakeExchange& user(std::string name) {
        user_ = std::move(name);
        return *this;
    }

    const HttpRequest& request() const override { return request_; }
    const Url& url() const override { return url_; }
    const std::string& userName() const override { return user_; }
    const Endpoint& clientEndpoint() const override { return client_; }
    Stream& requestBody() override { return body_; }
    std::string readRequestBody() override {
        std::string text;
        readAll(body_, text);
        return text;
    }

    bool sendContent(std::string_view body, std::string_view type) override {
        record(Answer::Content);
        content = body;
        contentType = type;
        return true;
    }
    bool sendRedirect(std::string_view target) override {
        record(Answer::Redirect);
        location = target.empty() ? std::string_view("/") : target;
        return true;
    }
    bool sendError(int code) override {
        record(Answer::Error);
        status = code;
        return true;
    }
    bool serveFile() override {
        record(Answer::File);
        return true;
    }
    void endConnection() override { endsConnection = true; }
    void logOut() override { loggedOut = true; }

    // What the page answered.
    Answer answer = Answer::None;
    int answers = 0;
    std::string content;
    std::string contentType;
    std::string location;
    int status = 0;
    bool endsConnection = false;
    bool loggedOut = false;

private:
    void record(Answer kind) {
        answer = kind;
        ++answers;
    }

    HttpRequest request_;
    Url url_;
    std::string user_;
    Endpoint client_{"127.0.0.1", 40000};
    StringStream body_;
};

}  // namespace zelk::test
