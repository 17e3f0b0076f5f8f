// Pages filled in by the Form Filler with a value of the input's own, as a user could have
// typed it: the first line is the value, the rest the page. The page is shown once (its
// fields are registered), the value is learned for every field it names, and the page is
// shown again. Read back by the tokenizer, the filled page must have the tokens of the
// page as shown the first time, tag for tag, with no attribute but those the filler sets
// and every value it wrote being the escaped value: nothing a user typed may end an
// attribute or add one. The Content Type Filter's stage runs over the same page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filters/content_type_filter.h"
#include "filters/form_cache.h"
#include "filters/form_filler.h"
#include "forms/form_controls.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/date_time.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

class PageContext : public FilterContext {
public:
    const Url& requestUrl() const override { return url_; }
    const Url& referrerUrl() const override { return url_; }
    const std::string& userName() const override { return user_; }
    std::string requestContentType() const override { return {}; }
    std::string responseContentType() const override { return "text/html"; }

private:
    Url url_{"http://forms.test/login.html"};
    std::string user_{"fuzz"};
};

std::string rewrite(const Filter& filter, const FilterContext& context, const std::string& page) {
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    pipeline->append(filter.createHtmlStage(context));
    StringStream body(page);
    RewrittenPage rewritten(std::move(pipeline), body);
    std::string text;
    if (!readAll(rewritten, text)) std::abort();
    return text;
}

std::vector<HtmlTokenPtr> tokens(const std::string& page) {
    StringStream body(page);
    HtmlTokenizer tokenizer(body);
    std::vector<HtmlTokenPtr> all;
    HtmlTokenPtr token;
    while (tokenizer.nextToken(token)) all.push_back(std::move(token));
    return all;
}

// The attribute names of the tag that the filler may add.
const std::set<std::string> kSetByFiller = {"value", "checked", "selected"};

void compareTags(const HtmlTag& shown, const HtmlTag& filled, const std::string& escaped) {
    if (shown.name() != filled.name() || shown.closing() != filled.closing()) std::abort();
    std::set<std::string> before;
    for (int i = 0; i < shown.attributeCount(); ++i) before.insert(shown.attributeAt(i).name());
    for (int i = 0; i < filled.attributeCount(); ++i) {
        const HtmlAttribute& attribute = filled.attributeAt(i);
        if (before.count(attribute.name()) == 0 && kSetByFiller.count(attribute.name()) == 0)
            std::abort();
        if (attribute.name() != "value") continue;
        const std::string& old = shown.attribute("value");
        const std::string& now = attribute.value();
        // A filled value is the escaped one (a value of the no-value byte alone writes as a
        // bare attribute).
        if (now != old && now != escaped && now != HtmlTag::kNoValue) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string::npos) return 0;
    const std::string value = input.substr(0, lineEnd);
    const std::string page = input.substr(lineEnd + 1);

    FormCache& cache = FormCache::instance();
    StringStream nothing;
    cache.loadFrom(nothing, now());
    PageContext context;
    FormFiller filler;
    filler.readSetting("auto", "true");

    const std::string shown = rewrite(filler, context, page);
    for (const HtmlTokenPtr& token : tokens(page)) {
        if (token->kind() != HtmlToken::kTag) continue;
        const auto& tag = static_cast<const HtmlTag&>(*token);
        cache.learnValue(context.userName(), context.requestUrl(), tag.attribute("name"), value);
    }
    const std::string filled = rewrite(filler, context, page);

    const std::vector<HtmlTokenPtr> before = tokens(shown);
    const std::vector<HtmlTokenPtr> after = tokens(filled);
    if (before.size() != after.size()) std::abort();
    const std::string escaped = escapeHtml(value);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i]->kind() != after[i]->kind()) std::abort();
        if (before[i]->kind() == HtmlToken::kTag) {
            compareTags(static_cast<const HtmlTag&>(*before[i]),
                        static_cast<const HtmlTag&>(*after[i]), escaped);
        } else if (before[i]->toText() != after[i]->toText()) {
            std::abort();
        }
    }

    ContentTypeFilter types;
    types.readSetting("content_type", "*");
    types.readSetting("action", "redirect:/empty.js");
    (void)rewrite(types, context, page);
    return 0;
}
