// The Cookie Filter's rewriting of scripts and of Set-Cookie values, over arbitrary text.
// After the script rewriting no assignment to document.cookie (or cookie) is left as it
// was, the text changed exactly when a change was recorded, and the expiry rewrite of
// the session mode only ever cuts, and has nothing left to cut in what it gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/cookie_filter.h"
#include "html/js_tokenizer.h"

using namespace zelk;

namespace {

bool isCookieName(const JsToken& token) {
    return token.kind == JsToken::kIdentifier &&
           (token.text == "document.cookie" || token.text == "cookie");
}

bool is(const JsToken& token, JsToken::Kind kind, const char* text) {
    return token.kind == kind && token.text == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string script = input;
    int records = 0;
    bool changed =
        rewriteCookieScript(script, [&](std::string_view, std::string_view) { ++records; });
    if (changed != (records > 0) || changed == (script == input)) std::abort();

    // Every name followed by a single "=" now stores the empty string of the branch
    // that is always taken.
    JsTokenizer tokenizer(script);
    JsToken token;
    JsToken next;
    bool haveToken = tokenizer.nextToken(token);
    while (haveToken) {
        if (!isCookieName(token)) {
            haveToken = tokenizer.nextToken(token);
            continue;
        }
        if (!tokenizer.nextToken(next)) break;
        if (!is(next, JsToken::kPunctuation, "=")) {
            token = next;
            continue;
        }
        JsToken one;
        if (!tokenizer.nextToken(one)) std::abort();
        if (is(one, JsToken::kPunctuation, "=")) {
            haveToken = tokenizer.nextToken(token);
            continue;
        }
        JsToken mark;
        JsToken empty;
        JsToken colon;
        if (!is(one, JsToken::kIdentifier, "1") || !tokenizer.nextToken(mark) ||
            !is(mark, JsToken::kPunctuation, "?") || !tokenizer.nextToken(empty) ||
            !is(empty, JsToken::kString, "") || !tokenizer.nextToken(colon) ||
            !is(colon, JsToken::kPunctuation, ":"))
            std::abort();
        haveToken = tokenizer.nextToken(token);
    }

    const DateTime now{2026, 12, 21, 10, 0, 0};
    std::string session = sessionCookie(input, now);
    if (session.size() > input.size()) std::abort();
    if (sessionCookie(session, now) != session) std::abort();
    return 0;
}
