#pragma once
// Runs an HTML body through the tokenizer and a chain of stages and writes what comes out:
// the writing loop of a rewritten response. The caller owns every part; the loop borrows
// them for its run on the thread that serves the response.

#include "html/html_tokenizer.h"
#include "html/token_stage.h"
#include "runtime/stream.h"

namespace zelk {

enum class RewriteStatus {
    kComplete,       // every token was written
    kOutputRefused,  // the output stopped taking bytes (the client has gone)
    kSourceError,    // the body stream ended with an error; see its errorText
};

// Writes every token that tokens hands up to out, until there is none or out refuses
// bytes, destroying each one once written. With a tokenizer as recycler the written
// tokens go back to it for reuse, so that a page costs no allocation per token.
[[nodiscard]] RewriteStatus writeTokens(TokenSource& tokens, Stream& out,
                                        HtmlTokenizer* recycler = nullptr);

// Tokenizes body, attaches the tokenizer as the source of stages (a chain, or a single
// stage that chains its own) and writes the stages' output to out. What was written stays
// written whatever the outcome.
[[nodiscard]] RewriteStatus rewriteHtml(Stream& body, TokenStage& stages, Stream& out);

}  // namespace zelk
