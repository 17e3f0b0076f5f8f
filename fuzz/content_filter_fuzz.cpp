// The Content Filter's dictionary lines and its scoring and marking of pages, from
// arbitrary bytes: the input up to its first zero byte is the dictionary file, the rest
// the page. Dictionary entries must be stored words; every match must cover word bytes
// of the text; the censored page must be the page as it passes unfiltered with only some
// bytes made asterisks; the highlighted page, without the marks and the table, must be
// that page too. The block mode's body filter must pass an unblocked body unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/block_cache.h"
#include "filters/content_filter.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

using namespace zelk;

namespace {

class PageContext : public FilterContext {
public:
    const Url& requestUrl() const override { return url_; }
    const Url& referrerUrl() const override { return referrer_; }
    const std::string& userName() const override { return user_; }
    std::string requestContentType() const override { return {}; }
    std::string responseContentType() const override { return "text/html"; }

private:
    Url url_{"http://example.com/dir/page.html"};
    Url referrer_;
    std::string user_;
};

const char kSpanOpen[] = "<span style=\"{color:red;background-color:yellow;}\">";
const char kSpanClose[] = "</span>";
const char kTableStart[] = "<br><hr>\r\n<center><b>";
const char kTableEnd[] = "</center><br><br>\r\n\r\n";

std::string readAllOf(Stream& stream) {
    std::string text;
    if (!readAll(stream, text)) std::abort();
    return text;
}

std::string rewritten(const ContentFilter& filter, const FilterContext& context,
                      const std::string& page) {
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context);
    if (stage) pipeline->append(std::move(stage));
    StringStream body(page);
    RewrittenPage out(std::move(pipeline), body);
    return readAllOf(out);
}

void removeAll(std::string& text, std::string_view part) {
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::string lines = input.substr(0, split);
    std::string page = split == std::string::npos ? std::string() : input.substr(split + 1);

    auto dictionary = std::make_shared<WordDictionary>();
    std::size_t position = 0;
    std::string line;
    while (nextLine(lines, position, line)) dictionary->addLine(line);
    for (std::size_t i = 0; i < dictionary->size(); ++i) {
        const std::string& word = dictionary->entry(i).word;
        if (word.size() < 2 || word.size() > WordDictionary::kMaxWordBytes) std::abort();
        if (toLower(word) != word || WordDictionary::isStopWord(word)) std::abort();
        if (dictionary->entry(i).weight > 2) std::abort();
    }

    WordScore score(dictionary);
    std::vector<WordScore::Match> matches;
    score.scoreText(page, 1000, &matches);
    for (const WordScore::Match& match : matches) {
        if (match.length == 0 || match.position + match.length > page.size()) std::abort();
        char first = page[match.position];
        char last = page[match.position + match.length - 1];
        if (first == '-' || first == '\'' || last == '-' || last == '\'') std::abort();
    }
    if (score.score() < 0) std::abort();

    PageContext context;
    ContentFilter filter;
    filter.useDictionary(dictionary);
    const std::string plain = rewritten(filter, context, page);  // block mode: no stage

    filter.readSetting("mode", "censor");
    std::string censored = rewritten(filter, context, page);
    if (censored.size() != plain.size()) std::abort();
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (censored[i] != plain[i] && censored[i] != '*') std::abort();
    }

    filter.readSetting("mode", "highlight");
    std::string highlighted = rewritten(filter, context, page);
    // Markup of the page's own that looks like the marks cannot be told from them.
    if (page.find("<center>") == std::string::npos && page.find("span") == std::string::npos) {
        removeAll(highlighted, kSpanOpen);
        removeAll(highlighted, kSpanClose);
        for (std::size_t at; (at = highlighted.find(kTableStart)) != std::string::npos;) {
            std::size_t end = highlighted.find(kTableEnd, at);
            if (end == std::string::npos) std::abort();
            highlighted.erase(at, end + std::string_view(kTableEnd).size() - at);
        }
        if (highlighted != plain) std::abort();
    }

    // Block mode over the page as a text body, with a minimum it cannot reach.
    filter.readSetting("mode", "block");
    filter.readSetting("min_score", "1000000");
    std::unique_ptr<RawFilter> raw = filter.createRawFilter(context);
    if (raw) {
        StringStream body(page);
        raw->setSource(body);
        if (readAllOf(*raw) != page || raw->actionCode() != FilterAction::kNone) std::abort();
    }
    BlockCache::instance().clear();
    return 0;
}
