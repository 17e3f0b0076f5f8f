#include "html/html_rewriter.h"

#include <string>

namespace zelk {

RewriteStatus writeTokens(TokenSource& tokens, Stream& out, HtmlTokenizer* recycler) {
    std::string html;
    HtmlTokenPtr token;
    while (tokens.nextToken(token)) {
        bool written;
        if (token->kind() == HtmlToken::kText) {
            // Text is most of a page; it is written from where it is.
            const std::string& text = static_cast<const HtmlText&>(*token).text();
            written = out.writeAll(text.data(), static_cast<int>(text.size()));
        } else {
            html.clear();
            token->appendText(html);
            written = out.writeAll(html.data(), static_cast<int>(html.size()));
        }
        if (recycler)
            recycler->recycle(std::move(token));
        else
            token.reset();
        if (!written) return RewriteStatus::kOutputRefused;
    }
    return RewriteStatus::kComplete;
}

RewriteStatus rewriteHtml(Stream& body, TokenStage& stages, Stream& out) {
    HtmlTokenizer tokenizer(body);
    stages.setSource(&tokenizer);
    RewriteStatus status = writeTokens(stages, out, &tokenizer);
    // The stages must not reach the tokenizer once it is gone.
    stages.setSource(nullptr);
    if (status == RewriteStatus::kComplete && body.error() != 0) return RewriteStatus::kSourceError;
    return status;
}

}  // namespace zelk
