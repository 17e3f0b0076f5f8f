// The HTML tokenizer over arbitrary bytes. What it hands out must be the page: the tokens
// cover the input without gap or overlap whatever the reads deliver, text and comments
// write back exactly as they came, a tag that is already in the form the tokenizer
// writes writes back exactly, and every other tag writes back in a form that reads back
// to itself. Writing a page twice changes nothing more than writing it once. A tag's
// footprint is what a full count of its memory gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html/html_rewriter.h"
#include "html/html_tokenizer.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

// Delivers the bytes in pieces of a fixed size, as a network does.
class PieceStream : public StringStream {
public:
    PieceStream(std::string text, int piece) : StringStream(std::move(text)), piece_(piece) {}
    int read(char* buffer, int count) override {
        return StringStream::read(buffer, count < piece_ ? count : piece_);
    }

private:
    int piece_;
};

struct Token {
    int kind;
    std::string text;
    std::int64_t start;
    std::int64_t end;
};

std::vector<Token> tokenize(const std::string& input, int piece) {
    PieceStream body(input, piece);
    HtmlTokenizer tokenizer(body);
    std::vector<Token> tokens;
    HtmlTokenPtr token;
    std::int64_t start = 0;
    while (tokenizer.nextToken(token)) {
        // A tag that reuses the memory of earlier ones still counts all of it.
        if (token->kind() == HtmlToken::kTag) {
            const auto& tag = static_cast<const HtmlTag&>(*token);
            if (tag.footprint() != tag.fullFootprint()) std::abort();
        }
        tokens.push_back({token->kind(), token->toText(), start, tokenizer.bytesConsumed()});
        start = tokenizer.bytesConsumed();
        tokenizer.recycle(std::move(token));
    }
    return tokens;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart(char c) { return isLetter(c) || c == '_'; }
bool isNameChar(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether a tag is written exactly as the tokenizer writes it back: no whitespace around
// "=", no junk, no repeated attribute, a space before each attribute, "/>" only on a start
// tag, and no unquoted value that is the no-value marker.
bool isCanonicalTag(std::string_view t) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < t.size() ? t[k] : '\0'; };
    if (at(i++) != '<') return false;
    bool endTag = at(i) == '/';
    if (endTag) ++i;
    auto readName = [&](std::string* lowered) {
        std::size_t from = i;
        if (i >= t.size() || !isNameStart(t[i])) return false;
        while (i < t.size() && isNameChar(t[i])) {
            if (lowered) *lowered += lower(t[i]);
            ++i;
        }
        return i > from;
    };
    auto readSpace = [&] {
        std::size_t from = i;
        while (i < t.size() && isSpace(t[i])) ++i;
        return i > from;
    };
    if (!readName(nullptr)) return false;
    bool spaced = readSpace();
    std::vector<std::string> names;
    for (;;) {
        if (at(i) == '>') return i + 1 == t.size();
        if (at(i) == '/' && at(i + 1) == '>') return !endTag && i + 2 == t.size();
        if (!spaced) return false;
        std::string name;
        if (!readName(&name)) return false;
        for (const std::string& n : names)
            if (n == name) return false;
        names.push_back(name);
        if (at(i) == '=') {
            ++i;
            if (isSpace(at(i))) return false;  // dropped after "="
            char q = at(i);
            if (q == '"' || q == '\'') {
                std::size_t close = t.find(q, i + 1);
                if (close == std::string_view::npos) return false;
                i = close + 1;
            } else {
                std::size_t from = i;
                while (i < t.size() && !isSpace(t[i]) && t[i] != '>' &&
                       !(t[i] == '/' && at(i + 1) == '>'))
                    ++i;
                if (t.substr(from, i - from) == HtmlTag::kNoValue) return false;
            }
        } else if (isSpace(at(i))) {
            // A bare attribute: whitespace then "=" would be dropped around it.
            std::size_t j = i;
            while (j < t.size() && isSpace(t[j])) ++j;
            if (at(j) == '=') return false;
        }
        spaced = readSpace();
    }
}

// A value that a stage sets, whatever its bytes, must read back as that value, and the
// tag must stay one tag with its other attributes. The tokenizer resolves no character
// references, so a value with both quote characters reads back with "&quot;" in it.
void checkSetValue(const std::string& value, char quote, bool last) {
    HtmlTag tag("a", HtmlTag::kStartTag);
    tag.setAttribute("href", "x");
    tag.setAttribute("v", value, quote);
    if (!last) tag.setAttribute("w", "1");
    StringStream body(tag.toText());
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    if (!tokenizer.nextToken(token) || token->kind() != HtmlToken::kTag) std::abort();
    const auto& again = static_cast<const HtmlTag&>(*token);
    std::string expected = value;
    if (value.find('"') != std::string::npos && value.find('\'') != std::string::npos) {
        expected.clear();
        for (char c : value) expected += c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    if (again.attribute("v") != expected || again.attribute("href") != "x") std::abort();
    if (!last && again.attribute("w") != "1") std::abort();
    if (again.attributeCount() != (last ? 2 : 3)) std::abort();
    if (tokenizer.nextToken(token)) std::abort();
}

std::string rewrite(const std::string& input) {
    StringStream body(input);
    TokenChain chain;
    StringStream out;
    if (rewriteHtml(body, chain, out) != RewriteStatus::kComplete) std::abort();
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<Token> tokens = tokenize(input, 1 << 30);

    // The same tokens whatever the reads deliver.
    for (int piece : {1, 7}) {
        std::vector<Token> again = tokenize(input, piece);
        if (again.size() != tokens.size()) std::abort();
        for (std::size_t k = 0; k < tokens.size(); ++k)
            if (again[k].text != tokens[k].text || again[k].end != tokens[k].end) std::abort();
    }

    std::string written;
    std::int64_t covered = 0;
    for (const Token& token : tokens) {
        if (token.start != covered || token.end <= token.start) std::abort();
        covered = token.end;
        std::string_view read(input.data() + token.start,
                              static_cast<std::size_t>(token.end - token.start));
        if (token.kind != HtmlToken::kTag) {
            if (token.text != read) std::abort();
        } else {
            if (isCanonicalTag(read) && token.text != read) std::abort();
            // A tag reads back as one tag that writes back the same.
            std::vector<Token> reread = tokenize(token.text, 1 << 30);
            if (reread.size() != 1 || reread[0].kind != HtmlToken::kTag ||
                reread[0].text != token.text)
                std::abort();
        }
        written += token.text;
    }
    if (covered != static_cast<std::int64_t>(input.size())) std::abort();

    const std::string value = input.substr(0, 64);
    if (value != HtmlTag::kNoValue)
        for (char quote : {'\0', '"', '\''})
            for (bool last : {false, true}) checkSetValue(value, quote, last);

    // The writing loop writes the tokens; writing again changes nothing.
    if (rewrite(input) != written) std::abort();
    if (rewrite(written) != written) std::abort();
    return 0;
}
