// The tokenizer under a chain of stages that delete: tags of a chosen name vanish, and
// whole elements of another are held up to their end tag and replaced by a comment. The
// first byte of the input chooses the names and how the stages look ahead; the rest is
// the page. What comes out must be the page's own tokens, in their order, with only the
// deleted ones missing and the replacements added, and no stage may hold more than its
// limit allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "html/html_rewriter.h"
#include "html/html_tokenizer.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

const char* const kNames[] = {"script", "table", "a", "b", "div", "p", "img", "title"};
const char kReplacement[] = " removed ";

bool isTag(const HtmlToken& token, const std::string& name, bool end) {
    if (token.kind() != HtmlToken::kTag) return false;
    const auto& tag = static_cast<const HtmlTag&>(token);
    return tag.name() == name && tag.isEndTag() == end;
}

class DeletingStage : public TokenStage {
public:
    DeletingStage(std::string deleted, std::string held, bool peek)
        : deleted_(std::move(deleted)), held_(std::move(held)), peek_(peek) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        for (;;) {
            if (peek_) (void)peekToken();
            if (!pullToken(token)) return false;
            if (token->kind() == HtmlToken::kTag &&
                static_cast<const HtmlTag&>(*token).name() == deleted_)
                continue;
            if (!isTag(*token, held_, false)) return true;
            queueToken(std::move(token));
            Hold hold = holdUntil([&](const HtmlToken& t) {
                if (heldBytes() >= kHoldLimit) std::abort();
                return isTag(t, held_, true);
            });
            if (hold != Hold::kFound) return takeQueued(token);
            dropQueued();
            token = std::make_unique<HtmlComment>(kReplacement);
            return true;
        }
    }

private:
    std::string deleted_;
    std::string held_;
    bool peek_;
};

void buildChain(TokenChain& chain, std::uint8_t config) {
    chain.append(std::make_unique<DeletingStage>(kNames[config & 7], kNames[(config >> 3) & 7],
                                                 (config & 0x40) != 0));
    if (config & 0x80)
        chain.append(std::make_unique<DeletingStage>(kNames[(config + 1) & 7],
                                                     kNames[(config >> 2) & 7], true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t config = data[0];
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> original;
    {
        StringStream body(page);
        HtmlTokenizer tokenizer(body);
        HtmlTokenPtr token;
        while (tokenizer.nextToken(token)) original.push_back(token->toText());
    }

    std::string expected;
    {
        StringStream body(page);
        HtmlTokenizer tokenizer(body);
        TokenChain chain;
        buildChain(chain, config);
        chain.setSource(&tokenizer);
        std::size_t next = 0;
        HtmlTokenPtr token;
        while (chain.nextToken(token)) {
            std::string text = token->toText();
            expected += text;
            if (token->kind() == HtmlToken::kComment &&
                static_cast<const HtmlComment&>(*token).text() == kReplacement)
                continue;
            while (next < original.size() && original[next] != text) ++next;
            if (next == original.size()) std::abort();  // not a token of the page, or moved
            ++next;
        }
        chain.setSource(nullptr);
    }

    // The writing loop, with the tokens going back to the tokenizer, gives the same.
    StringStream body(page);
    TokenChain chain;
    buildChain(chain, config);
    StringStream out;
    if (rewriteHtml(body, chain, out) != RewriteStatus::kComplete) std::abort();
    if (out.text() != expected) std::abort();
    return 0;
}
