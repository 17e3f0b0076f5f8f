#pragma once
// Whatever hands HTML tokens up, one at a time: the tokenizer at the bottom of a page's
// rewriting, and every stage above it.

#include "html/html_token.h"

namespace zelk {

class TokenSource {
public:
    TokenSource() = default;
    TokenSource(const TokenSource&) = delete;
    TokenSource& operator=(const TokenSource&) = delete;
    virtual ~TokenSource() = default;

    // False when there are no more tokens; otherwise true, and token holds the next one,
    // which the caller now owns.
    [[nodiscard]] virtual bool nextToken(HtmlTokenPtr& token) = 0;
};

}  // namespace zelk
