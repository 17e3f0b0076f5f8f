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
    // Takes back a token that its holder is done with (a stage that deletes what it held),
    // so that its memory can serve a later token. Stages pass it down to the tokenizer,
    // which keeps it for reuse; elsewhere it is simply destroyed.
    virtual void recycle(HtmlTokenPtr token) { token.reset(); }
};

}  // namespace zelk
