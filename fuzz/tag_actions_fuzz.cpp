// The Tag Filter's action texts read from arbitrary bytes, one a line, and its actions
// applied to a page. Every action must write out as a text that reads back as the same
// action, and a value that setattr writes into the page must stay one attribute value.
// The first line of the input is the page the actions run over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filters/tag_filter.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

class FixedContext : public FilterContext {
public:
    const Url& requestUrl() const override { return url_; }
    const Url& referrerUrl() const override { return referrer_; }
    const std::string& userName() const override { return user_; }
    std::string requestContentType() const override { return {}; }
    std::string responseContentType() const override { return "text/html"; }

private:
    Url url_{"http://example.com/page"};
    Url referrer_;
    std::string user_;
};

std::vector<std::string> texts(const TagFilter& filter) {
    std::vector<std::string> result;
    for (const auto& [name, action] : filter.actions())
        result.push_back(TagFilter::actionText(name, action));
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t lineEnd = text.find_first_of("\r\n");
    std::string page = text.substr(0, lineEnd);
    std::string list = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd);

    TagFilter filter;
    (void)filter.readSetting("tag_list", list);
    std::vector<std::string> written = texts(filter);
    TagFilter again;
    for (const std::string& action : written) again.addAction(action);
    if (texts(again) != written) std::abort();

    FixedContext context;
    // The page of the input, for a fault of any kind, and one anchor alone, to see what
    // the actions wrote into it.
    std::string anchor;
    for (const std::string& source : {page, std::string("<a href=x>a</a>")}) {
        std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context);
        if (!stage) std::abort();
        auto pipeline = std::make_unique<HtmlPipeline>(context);
        pipeline->append(std::move(stage));
        StringStream body(source);
        RewrittenPage rewritten(std::move(pipeline), body);
        (void)readAll(rewritten, anchor);
    }

    // The attributes the anchor must carry, set on a tag of our own in the same order.
    HtmlTag expected("a", HtmlTag::kStartTag);
    expected.setAttribute("href", "x");
    auto [first, last] = filter.actions().equal_range("a");
    for (auto it = first; it != last; ++it) {
        const TagFilter::TagAction& action = it->second;
        if (action.kind == TagFilter::TagAction::kSetAttribute) {
            expected.setAttribute(action.attribute, action.value, '"');
        } else if (action.kind == TagFilter::TagAction::kDeleteAttribute) {
            expected.removeAttribute(action.attribute);
        } else {
            return 0;  // the anchor is dropped
        }
    }
    StringStream written_in(anchor);
    HtmlTokenizer tokenizer(written_in);
    HtmlTokenPtr token;
    if (!tokenizer.nextToken(token) || token->kind() != HtmlToken::kTag) std::abort();
    const auto& tag = static_cast<const HtmlTag&>(*token);
    if (tag.name() != "a" || tag.attributeCount() != expected.attributeCount()) std::abort();
    for (int i = 0; i < tag.attributeCount(); ++i) {
        std::string value = expected.attributeAt(i).value();
        // A value with both quote characters is written with its double quotes as
        // references.
        if (value.find('"') != std::string::npos && value.find('\'') != std::string::npos) {
            for (std::size_t at = 0; (at = value.find('"', at)) != std::string::npos; at += 6)
                value.replace(at, 1, "&quot;");
        }
        if (tag.attributeAt(i).name() != expected.attributeAt(i).name() ||
            tag.attributeAt(i).value() != value)
            std::abort();
    }
    return 0;
}
