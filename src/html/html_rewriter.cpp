#include "html/html_rewriter.h"

#include <string>

namespace zelk {

RewriteStatus writeTokens(TokenSource& tokens, Stream& out, HtmlTokenizer* tokenizer) {
    std::string gathered;
    gathered.reserve(kOutputBlock + 1024);
    bool refused = false;
    auto writeGathered = [&] {
        if (!refused && !gathered.empty())
            refused = !out.writeAll(gathered.data(), static_cast<int>(gathered.size()));
        gathered.clear();
    };
    if (tokenizer) tokenizer->setBeforeRead(writeGathered);

    HtmlTokenPtr token;
    while (!refused && tokens.nextToken(token)) {
        if (token->kind() == HtmlToken::kText &&
            static_cast<const HtmlText&>(*token).text().size() >= kOutputBlock) {
            // A large text goes out from where it is.
            writeGathered();
            const std::string& text = static_cast<const HtmlText&>(*token).text();
            if (!refused) refused = !out.writeAll(text.data(), static_cast<int>(text.size()));
        } else {
            token->appendText(gathered);
            if (gathered.size() >= kOutputBlock) writeGathered();
        }
        if (tokenizer)
            tokenizer->recycle(std::move(token));
        else
            token.reset();
    }
    writeGathered();
    if (tokenizer) tokenizer->setBeforeRead(nullptr);
    return refused ? RewriteStatus::kOutputRefused : RewriteStatus::kComplete;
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
