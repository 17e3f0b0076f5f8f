#include "html/js_tokenizer.h"

#include <algorithm>
#include <array>

#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::string_view kJavascriptScheme = "javascript:";

// Sorted, for a binary search.
constexpr std::array<std::string_view, 59> kReservedWords = {
    "abstract", "boolean",   "break",      "byte",     "case",         "catch",  "char",
    "class",    "const",     "continue",   "debugger", "default",      "delete", "do",
    "double",   "else",      "enum",       "export",   "extends",      "false",  "final",
    "finally",  "float",     "for",        "function", "goto",         "if",     "implements",
    "import",   "in",        "instanceof", "int",      "interface",    "long",   "native",
    "new",      "null",      "package",    "private",  "protected",    "public", "return",
    "short",    "static",    "super",      "switch",   "synchronized", "this",   "throw",
    "throws",   "transient", "true",       "try",      "typeof",       "var",    "void",
    "volatile", "while",     "with",
};

static_assert(std::is_sorted(kReservedWords.begin(), kReservedWords.end()));

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool startsName(char c) { return isLetterOrDigit(c) || c == '_'; }
bool continuesName(char c) { return isLetterOrDigit(c) || c == '_' || c == '.'; }

bool isNameWithLastPart(std::string_view identifier, std::string_view part) {
    if (identifier == part) return true;
    return identifier.size() > part.size() &&
           identifier.substr(identifier.size() - part.size()) == part &&
           identifier[identifier.size() - part.size() - 1] == '.';
}

}  // namespace

JsTokenizer::JsTokenizer(std::string_view text) : text_(text) {
    if (isJavascriptUrl(text_)) position_ = kJavascriptScheme.size();
}

bool JsTokenizer::isJavascriptUrl(std::string_view text) {
    return startsWithNoCase(text, kJavascriptScheme);
}

bool JsTokenizer::isWindowOpen(std::string_view identifier) {
    return isNameWithLastPart(identifier, "open");
}

bool JsTokenizer::isModelessDialog(std::string_view identifier) {
    return isNameWithLastPart(identifier, "showModelessDialog");
}

bool JsTokenizer::isReservedWord(std::string_view word) {
    return std::binary_search(kReservedWords.begin(), kReservedWords.end(), word);
}

bool JsTokenizer::nextToken(JsToken& token) {
    const std::size_t size = text_.size();
    while (position_ < size) {
        const std::size_t start = position_;
        const char c = text_[position_];
        if (isSpace(c)) {
            ++position_;
            continue;
        }
        token.start = start;
        token.text.clear();
        if (c == '"' || c == '\'') {
            ++position_;
            while (position_ < size && text_[position_] != c) {
                if (text_[position_] == '\\') {
                    if (++position_ == size) break;
                }
                token.text += text_[position_++];
            }
            if (position_ == size) {
                // The text ends inside the string: nothing more can be read.
                token.kind = JsToken::kNone;
                return false;
            }
            ++position_;
            token.kind = JsToken::kString;
            token.end = position_;
            return true;
        }
        if (c == '/' && position_ + 1 < size && text_[position_ + 1] == '/') {
            while (position_ < size && text_[position_] != '\r' && text_[position_] != '\n')
                ++position_;
            continue;
        }
        if (startsName(c)) {
            while (position_ < size && continuesName(text_[position_])) ++position_;
            token.text.assign(text_, start, position_ - start);
            token.kind = isReservedWord(token.text) ? JsToken::kReservedWord : JsToken::kIdentifier;
        } else {
            ++position_;
            token.text.assign(1, c);
            token.kind = JsToken::kPunctuation;
        }
        token.end = position_;
        return true;
    }
    return false;
}

void JsTokenizer::replaceRange(std::size_t start, std::size_t length,
                               std::string_view replacement) {
    start = std::min(start, text_.size());
    length = std::min(length, text_.size() - start);
    text_.replace(start, length, replacement);
    if (start + length <= position_)
        position_ = position_ - length + replacement.size();
    else if (start < position_)
        position_ = start + replacement.size();
}

}  // namespace zelk
