// The rewriting of event handlers and JavaScript links over arbitrary attribute values:
// the Popup Filter's wrapping of calls (ranges of the code replaced while the JavaScript
// lexer reads it) and the Script Filter's recovery of links (a tag's href and onclick
// rewritten from what its code opens).
//
// The first byte chooses the tag ("a" or another), the quotes the values were read with
// and whether the href is a "javascript:" URL; the rest, cut at its first zero byte, is
// the href value and the onclick value.
//
// Wrapping must leave the code's own tokens as they were: the same string literals in the
// same order (nothing inserted into a string), the same balance of parentheses, and the
// same end. A rewritten tag must write back as one tag with the same attributes (no value
// breaks out of its attribute), keep no event handler but onclick, lead nowhere that runs
// script, and an onclick of the filter's own must be exactly its call with three (or one)
// string literals and nothing in it that HTML would read as markup or a reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filters/popup_filter.h"
#include "filters/script_filter.h"
#include "html/html_token.h"
#include "html/html_tokenizer.h"
#include "html/js_tokenizer.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

struct Lexed {
    std::vector<JsToken> tokens;
    int balance = 0;
    bool complete = true;  // false when the code ends inside a string
};

bool isPunctuation(const JsToken& token, char c) {
    return token.kind == JsToken::kPunctuation && token.text.size() == 1 && token.text[0] == c;
}

Lexed lex(std::string_view code) {
    Lexed lexed;
    JsTokenizer tokenizer(code);
    JsToken token;
    for (;;) {
        // Left as it is at the end of the text, made kNone by an unterminated string.
        token.kind = JsToken::kIdentifier;
        if (!tokenizer.nextToken(token)) break;
        if (isPunctuation(token, '(')) ++lexed.balance;
        if (isPunctuation(token, ')')) --lexed.balance;
        lexed.tokens.push_back(token);
    }
    lexed.complete = token.kind != JsToken::kNone;
    return lexed;
}

std::vector<std::string> stringsOf(const Lexed& lexed) {
    std::vector<std::string> strings;
    for (const JsToken& token : lexed.tokens)
        if (token.kind == JsToken::kString) strings.push_back(token.text);
    return strings;
}

void checkWrapping(const std::string& code) {
    std::string rewritten;
    if (!PopupFilter::rewriteHandler(code, rewritten)) return;
    const Lexed before = lex(code);
    const Lexed after = lex(rewritten);
    if (stringsOf(before) != stringsOf(after)) std::abort();
    if (before.balance != after.balance || before.complete != after.complete) std::abort();
    if (after.tokens.size() < before.tokens.size()) std::abort();
}

// The tokens of a handler that the filter wrote, as "kind:text".
std::vector<std::string> shapeOf(const std::string& code) {
    std::vector<std::string> shape;
    const Lexed lexed = lex(code);
    for (const JsToken& token : lexed.tokens)
        shape.push_back(std::to_string(token.kind) + ":" +
                        (token.kind == JsToken::kString ? std::string("s") : token.text));
    if (!lexed.complete) shape.push_back("unterminated");
    return shape;
}

void checkOwnHandler(const std::string& onclick) {
    const bool opens = onclick.starts_with("window.open('");
    if (!opens && !onclick.starts_with("window.location='")) return;
    if (onclick.find_first_of("&<>\"") != std::string::npos) std::abort();
    const std::vector<std::string> expected =
        opens
            ? std::vector<std::string>{"1:window.open", "4:(", "3:s", "4:,",      "3:s",     "4:,",
                                       "3:s",           "4:)", "4:;", "2:return", "2:false", "4:;"}
            : std::vector<std::string>{"1:window.location", "4:=",     "3:s", "4:;",
                                       "2:return",          "2:false", "4:;"};
    if (shapeOf(onclick) != expected) std::abort();
}

std::string withQuotesResolved(std::string_view value) {
    std::string resolved;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value.substr(at, 6) == "&quot;") {
            resolved += '"';
            at += 5;
        } else {
            resolved += value[at];
        }
    }
    return resolved;
}

void checkTag(bool link, char quote, const std::string& href, const std::string& onclick) {
    HtmlTag tag(link ? "a" : "img", HtmlTag::kStartTag);
    tag.setAttribute("href", href, quote);
    tag.setAttribute("onclick", onclick, quote);
    tag.setAttribute("onmouseover", onclick, quote);
    tag.setAttribute("title", href, quote);
    rewriteScriptedTag(tag);

    for (int i = 0; i < tag.attributeCount(); ++i) {
        const std::string& name = tag.attributeAt(i).name();
        if (name.starts_with("on") && name != "onclick") std::abort();
    }
    const std::string& newHref = tag.attribute("href");
    if (tag.hasAttribute("href") && newHref != href && isScriptUrl(newHref)) std::abort();
    if (tag.attribute("onclick") != onclick) checkOwnHandler(tag.attribute("onclick"));

    // Written and read again, the tag is the same tag: every value stayed inside its
    // attribute.
    const std::string text = tag.toText();
    StringStream in(text);
    HtmlTokenizer tokenizer(in);
    HtmlTokenPtr token;
    if (!tokenizer.nextToken(token) || token->kind() != HtmlToken::kTag) std::abort();
    const auto& read = static_cast<const HtmlTag&>(*token);
    if (read.name() != tag.name() || read.attributeCount() != tag.attributeCount()) std::abort();
    for (int i = 0; i < tag.attributeCount(); ++i) {
        const HtmlAttribute& written = tag.attributeAt(i);
        const HtmlAttribute& back = read.attributeAt(i);
        // A quoted value that held both quotes comes back with its double quotes as
        // references.
        if (back.name() != written.name() ||
            withQuotesResolved(back.value()) != withQuotesResolved(written.value()))
            std::abort();
    }
    if (tokenizer.nextToken(token)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::uint8_t config = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = rest.find('\0');
    std::string href = rest.substr(0, cut);
    std::string onclick = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    // The tokenizer gives no value with a zero byte or with the quote it was read in.
    const char quote = "\0\"'"[config % 3];
    for (std::string* value : {&href, &onclick}) {
        std::string clean;
        for (char c : *value)
            if (c != '\0' && (quote == 0 || c != quote)) clean += c;
        *value = clean;
    }
    if ((config & 0x08) != 0) href = "javascript:" + href;

    checkWrapping(href);
    checkWrapping(onclick);
    checkTag((config & 0x10) == 0, quote, href, onclick);
    return 0;
}
