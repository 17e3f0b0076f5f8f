// The tokenizer under a chain of stages that delete: tags of a chosen name vanish, and
// whole elements of another are held up to their end tag and replaced by a comment. The
// first byte of the input chooses the names and how the stages look ahead; the rest is
// the page. What comes out must be the page's own tokens, in their order, with only the
// deleted ones missing and the replacements added, and no stage may hold more than its
// limit allows. The same holds for the stages as a filter's in the pipeline of a
// response, read as a stream in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "html/html_rewriter.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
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

// Over either base: a token stage of its own, or a filter's stage in an HtmlPipeline.
template <typename Base>
class Deleting : public Base {
public:
    template <typename... BaseArguments>
    Deleting(std::string deleted, std::string held, bool peek, BaseArguments&&... base)
        : Base(std::forward<BaseArguments>(base)...),
          deleted_(std::move(deleted)),
          held_(std::move(held)),
          peek_(peek) {}

protected:
    using Hold = typename Base::Hold;

    bool produceToken(HtmlTokenPtr& token) override {
        for (;;) {
            if (peek_) (void)this->peekToken();
            if (!this->pullToken(token)) return false;
            if (token->kind() == HtmlToken::kTag &&
                static_cast<const HtmlTag&>(*token).name() == deleted_)
                continue;
            if (!isTag(*token, held_, false)) return true;
            this->queueToken(std::move(token));
            Hold hold = this->holdUntil([&](const HtmlToken& t) {
                if (this->heldBytes() >= TokenStage::kHoldLimit) std::abort();
                return isTag(t, held_, true);
            });
            if (hold != Hold::kFound) return this->takeQueued(token);
            this->dropQueued();
            token = std::make_unique<HtmlComment>(kReplacement);
            return true;
        }
    }

private:
    std::string deleted_;
    std::string held_;
    bool peek_;
};

using DeletingStage = Deleting<TokenStage>;

// What a filter's stage is made with.
class PageContext : public FilterContext {
public:
    const Url& requestUrl() const override { return url_; }
    const Url& referrerUrl() const override { return url_; }
    const std::string& userName() const override { return user_; }
    std::string requestContentType() const override { return {}; }
    std::string responseContentType() const override { return "text/html"; }

private:
    Url url_{"http://example.com/"};
    std::string user_;
};

class DeletingHtmlStage : public Deleting<HtmlStage> {
public:
    DeletingHtmlStage(std::string deleted, std::string held, bool peek,
                      const FilterContext& context)
        : Deleting<HtmlStage>(std::move(deleted), std::move(held), peek, context,
                              std::string("Deleting"), false) {}
};

template <typename Chain, typename Make>
void buildChain(Chain& chain, std::uint8_t config, Make make) {
    chain.append(make(kNames[config & 7], kNames[(config >> 3) & 7], (config & 0x40) != 0));
    if (config & 0x80)
        chain.append(make(kNames[(config + 1) & 7], kNames[(config >> 2) & 7], true));
}

void buildChain(TokenChain& chain, std::uint8_t config) {
    buildChain(chain, config, [](const char* deleted, const char* held, bool peek) {
        return std::make_unique<DeletingStage>(deleted, held, peek);
    });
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

    // The same stages as a filter's, in the pipeline of a response, read as the handler
    // reads a rewritten page: in pieces of a size the input chooses.
    PageContext context;
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    buildChain(*pipeline, config, [&](const char* deleted, const char* held, bool peek) {
        return std::make_unique<DeletingHtmlStage>(deleted, held, peek, context);
    });
    StringStream pageBody(page);
    RewrittenPage rewritten(std::move(pipeline), pageBody);
    const int piece = 1 + (config & 0x3f) * 97;
    std::string read;
    std::vector<char> buffer(static_cast<std::size_t>(piece));
    for (int n; (n = rewritten.read(buffer.data(), piece)) > 0;) {
        if (n > piece) std::abort();
        read.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (read != expected) std::abort();
    return 0;
}
