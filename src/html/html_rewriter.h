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
// bytes, destroying each one once written. The HTML of consecutive tokens is gathered
// and written in blocks of up to kOutputBlock bytes.
//
// tokenizer, when given, is the one at the bottom of tokens: the written tokens go back
// to it for reuse, so that a page costs no allocation per token, and what was gathered is
// written out before it reads from the body, so that nothing waits for the network.
// Without it, what was gathered waits for a full block or the end.
[[nodiscard]] RewriteStatus writeTokens(TokenSource& tokens, Stream& out,
                                        HtmlTokenizer* tokenizer = nullptr);

// The most bytes of output gathered before they are written.
constexpr std::size_t kOutputBlock = 16384;

// Tokenizes body, attaches the tokenizer as the source of stages (a chain, or a single
// stage that chains its own) and writes the stages' output to out. What was written stays
// written whatever the outcome.
[[nodiscard]] RewriteStatus rewriteHtml(Stream& body, TokenStage& stages, Stream& out);

}  // namespace zelk
