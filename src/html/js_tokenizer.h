#pragma once
// A minimal lexer for the small pieces of JavaScript that filters rewrite: event-handler
// attribute values ("onclick" and the like) and "javascript:" links. It yields names
// (a dotted name such as window.open is one), reserved words, string literals and single
// punctuation characters, each with where it stands in the text, and it can replace a
// range of the text while reading it. Numbers come out as names. Owned by the stage that
// rewrites one value; one thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

struct JsToken {
    enum Kind { kNone = 0, kIdentifier = 1, kReservedWord = 2, kString = 3, kPunctuation = 4 };

    Kind kind = kNone;
    // For a string literal the content without the quotes, escapes resolved.
    std::string text;
    // Index of the first character of the token (the opening quote of a string) and the
    // index just after it (after the closing quote).
    std::size_t start = 0;
    std::size_t end = 0;
};

class JsTokenizer {
public:
    // Copies text; reading starts after a leading "javascript:" (letter case ignored).
    explicit JsTokenizer(std::string_view text);

    // False at the end of the text and at a string literal that the text ends in.
    [[nodiscard]] bool nextToken(JsToken& token);

    // Replaces length characters from start (both clamped to the text). When the range
    // lies before the read position, reading continues at the same place of the changed
    // text; when it holds the read position, right after the replacement.
    void replaceRange(std::size_t start, std::size_t length, std::string_view replacement);

    // The text, with the replacements made so far.
    const std::string& text() const { return text_; }
    std::size_t position() const { return position_; }

    static bool isJavascriptUrl(std::string_view text);
    // "open" or a name ending in ".open".
    static bool isWindowOpen(std::string_view identifier);
    // "showModelessDialog" or a name ending in ".showModelessDialog".
    static bool isModelessDialog(std::string_view identifier);
    // One of the reserved words and literals of ECMAScript 3, letter case counting.
    static bool isReservedWord(std::string_view word);

private:
    std::string text_;
    std::size_t position_ = 0;
};

}  // namespace zelk
