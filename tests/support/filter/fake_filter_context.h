#pragma once
// A FilterContext whose answers a test sets directly: the URLs, the user and the request
// and response heads that the content types come from. Header-only, for the tests that
// link the filter layer.

#include <string>

#include "filter/filter_context.h"

namespace zelk::test {

class FakeFilterContext : public FilterContext {
public:
    FakeFilterContext() = default;
    explicit FakeFilterContext(std::string_view urlText, std::string userName = {})
        : url(urlText), user(std::move(userName)) {}

    const Url& requestUrl() const override { return url; }
    const Url& referrerUrl() const override { return referrer; }
    const std::string& userName() const override { return user; }
    std::string requestContentType() const override { return requestHead.get("Content-Type"); }
    std::string responseContentType() const override { return responseHead.get("Content-Type"); }

    Url url;
    Url referrer;
    std::string user;
    HttpRequest requestHead;
    HttpResponse responseHead;
};

}  // namespace zelk::test
