// The Image Filter's page stage over arbitrary pages. The first byte chooses the settings
// (sizes needed or not, delete or replace, which exceptions hold); the rest is the page.
// The stage must end on every page, and a filter whose image list matches nothing and
// that leaves scripts alone must hand the page on exactly as the tokenizer writes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "filters/image_filter.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

class PageContext : public FilterContext {
public:
    const Url& requestUrl() const override { return page_; }
    const Url& referrerUrl() const override { return referrer_; }
    const std::string& userName() const override { return user_; }
    std::string requestContentType() const override { return {}; }
    std::string responseContentType() const override { return "text/html"; }

private:
    Url page_{"http://www.example.com/news/page.html"};
    Url referrer_;
    std::string user_;
};

std::string rewrite(const FilterContext& context, std::unique_ptr<HtmlStage> stage,
                    const std::string& page) {
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    pipeline->append(std::move(stage));
    StringStream body(page);
    RewrittenPage rewritten(std::move(pipeline), body);
    std::string text;
    if (!readAll(rewritten, text)) std::abort();
    return text;
}

ImageFilter filterOf(unsigned choice) {
    ImageFilter filter;
    filter.reset();
    filter.readSetting("enabled", "true");
    filter.readSetting("logging", "true");
    filter.readSetting("include", "*");
    filter.readSetting("src_include", (choice & 1) ? "*" : "ads.test, */ads/*");
    if (choice & 2) filter.readSetting("keep_same_domain", "true");
    if (choice & 4) filter.readSetting("keep_maps", "true");
    if (choice & 8) filter.readSetting("action", "replace:http://r.test/r.gif");
    switch ((choice >> 4) & 3) {
        case 1:
            filter.readSetting("size_match", "exact");
            filter.readSetting("size_list", "468x60\n1x1\n120x600");
            break;
        case 2:
            filter.readSetting("size_match", "min");
            filter.readSetting("min_size", "100x50");
            filter.readSetting("min_ratio", "2");
            break;
        default:
            break;
    }
    return filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
    PageContext context;

    ImageFilter filter = filterOf(choice);
    std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context);
    if (!stage) std::abort();
    rewrite(context, std::move(stage), page);

    // Nothing to select and scripts left alone (image maps kept): the page as the
    // tokenizer writes it, with nothing taken out or added.
    ImageFilter none = filterOf(choice | 4);
    none.readSetting("src_include_list", "");
    std::string unchanged = rewrite(context, std::make_unique<HtmlStage>(context, "", false), page);
    if (rewrite(context, none.createHtmlStage(context), page) != unchanged) std::abort();
    return 0;
}
