#pragma once
// Search Engine Filter ("Search Engine Filter"): cleans the result pages of three web
// search engines. Tracking redirect links become direct links to the results again, the
// click-tracking script is made to return at once, and, with "delete_ads" on, the blocks
// of paid results are removed. The engine is chosen by the page's host; the markup
// looked for is each engine's own (kEngines).
//
// A deletion is decided at the tag that starts the block, so nothing is held back: the
// block's tokens are dropped as they come, up to the end tag that closes it.
//
// Unlike other classes a new filter already includes the result pages of the three
// engines. The per-request stage copies the strip setting and runs on the handler's
// thread only.

#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class SearchEngineFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Search Engine Filter";

    struct Engine {
        std::string_view hostFragment;    // chosen when the request's host contains it
        std::string_view resultPages;     // the include template of a new filter
        std::string_view redirectPrefix;  // where its tracking links point, if anywhere
    };
    // In the order they are tried; the rules of each are its number's (1, 2, 3).
    static constexpr Engine kEngines[] = {
        {"google.", "*.google.*/search", ""},
        {"search.yahoo.", "search.yahoo.com/search", "http://rds.yahoo.com/"},
        {"search.msn.", "search.msn.com/results.aspx", "http://g.msn.com/"},
    };

    SearchEngineFilter();

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // A stage for the engine whose host fragment the request's host holds; none for
    // other hosts.
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // The common keys, then "delete_ads".
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    bool stripsSponsoredLinks() const { return strip_; }

    // The engine number (1 to 3) of a host, 0 for none.
    static int engineOf(std::string_view host);
    // A percent-encoded address decoded: "%" and two hexadecimal digits give that byte, a
    // "%" without them gives "_", and "+" gives a blank.
    static std::string percentDecoded(std::string_view text);

private:
    bool strip_ = false;
};

}  // namespace zelk
