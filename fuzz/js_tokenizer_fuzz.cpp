// The JavaScript lexer over arbitrary text, with replacements while it reads. Every token
// must stand where it says, in order, inside the text as it is at that moment: names and
// punctuation are their own source text, a string literal runs from quote to quote, and
// a name is a reserved word exactly when it is one. The first byte of the input says
// which tokens are replaced and by what length of text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html/js_tokenizer.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t config = data[0];
    JsTokenizer tokenizer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    JsToken token;
    std::size_t last = 0;
    int count = 0;
    while (tokenizer.nextToken(token)) {
        const std::string& text = tokenizer.text();
        if (token.start < last || token.end <= token.start || token.end > text.size()) std::abort();
        if (token.end != tokenizer.position()) std::abort();
        std::string source = text.substr(token.start, token.end - token.start);
        switch (token.kind) {
            case JsToken::kIdentifier:
            case JsToken::kReservedWord:
                if (source != token.text) std::abort();
                if ((token.kind == JsToken::kReservedWord) !=
                    JsTokenizer::isReservedWord(token.text))
                    std::abort();
                break;
            case JsToken::kPunctuation:
                if (source.size() != 1 || source != token.text) std::abort();
                break;
            case JsToken::kString:
                if (source.size() < 2 || source.front() != source.back() ||
                    (source.front() != '"' && source.front() != '\'') ||
                    token.text.size() > source.size() - 2)
                    std::abort();
                break;
            default:
                std::abort();
        }
        last = token.end;
        if (((config >> (count++ % 8)) & 1) != 0) {
            // Replace the token just read; reading goes on right after the replacement.
            std::string replacement(static_cast<std::size_t>(config % 5), 'x');
            tokenizer.replaceRange(token.start, token.end - token.start, replacement);
            last = token.start + replacement.size();
            if (tokenizer.position() != last) std::abort();
        }
    }
    return 0;
}
