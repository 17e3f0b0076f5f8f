// The stages of the filters that remove page content, over any page. The first byte of
// the input chooses the filter and its settings (for the Search Engine Filter the engine
// and whether it strips); the rest is the page. Nothing may crash or hang, and what the Ad
// and Commented Block stages hand up must be the page's own tokens in their order, with
// only deleted ones missing and their replacement comments added.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filters/ad_filter.h"
#include "filters/commented_block_filter.h"
#include "filters/search_engine_filter.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

const char* const kEngineUrls[] = {
    "http://www.google.com/search?q=x",
    "http://search.yahoo.com/search?p=x",
    "http://search.msn.com/results.aspx?q=x",
};

class PageContext : public FilterContext {
public:
    explicit PageContext(const char* url) : url_(url) {}
    const Url& requestUrl() const override { return url_; }
    const Url& referrerUrl() const override { return referrer_; }
    const std::string& userName() const override { return user_; }
    std::string requestContentType() const override { return {}; }
    std::string responseContentType() const override { return "text/html"; }

private:
    Url url_;
    Url referrer_;
    std::string user_;
};

bool isReplacement(const HtmlToken& token) {
    if (token.kind() != HtmlToken::kText) return false;
    const std::string& text = static_cast<const HtmlText&>(token).text();
    return text.starts_with("<!-- Deleted ") && text.ends_with(" -->");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t config = data[0];
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int kind = (config & 3) % 3;
    const bool keepsTokens = kind != 2;

    std::vector<std::string> original;
    if (keepsTokens) {
        StringStream body(page);
        HtmlTokenizer tokenizer(body);
        HtmlTokenPtr token;
        while (tokenizer.nextToken(token)) original.push_back(token->toText());
    }

    AdFilter ad;
    CommentedBlockFilter blocks;
    blocks.readSetting("id", (config & 0x08) ? "ad" : "sponsor");
    if (config & 0x10) blocks.readSetting("id", "promo");
    SearchEngineFilter search;
    search.readSetting("delete_ads", (config & 0x08) ? "true" : "false");
    search.readSetting("include", "*");
    const Filter* filters[] = {&ad, &blocks, &search};

    PageContext context(kEngineUrls[(config >> 5) % 3]);
    std::unique_ptr<HtmlStage> stage = filters[kind]->createHtmlStage(context);
    if (!stage) std::abort();
    HtmlPipeline pipeline(context);
    pipeline.append(std::move(stage));
    StringStream body(page);
    HtmlTokenizer tokenizer(body);
    pipeline.setSource(&tokenizer);
    std::size_t next = 0;
    HtmlTokenPtr token;
    while (pipeline.nextToken(token)) {
        if (!keepsTokens || isReplacement(*token)) continue;
        std::string text = token->toText();
        while (next < original.size() && original[next] != text) ++next;
        if (next == original.size()) std::abort();  // not a token of the page, or moved
        ++next;
    }
    pipeline.setSource(nullptr);
    return 0;
}
