#include "filters/search_engine_filter.h"

#include <utility>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    return toLowerChar(c) - 'a' + 10;
}

class SearchEngineStage : public HtmlStage {
public:
    SearchEngineStage(const FilterContext& context, std::string filterName, bool logging,
                      int engine, bool strip)
        : HtmlStage(context, std::move(filterName), logging),
          engine_(engine),
          strip_(strip),
          prefix_(SearchEngineFilter::kEngines[engine - 1].redirectPrefix) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        HtmlTokenPtr next;
        while (pullToken(next)) {
            bool destroyed = false;
            if (next->kind() == HtmlToken::kTag) {
                auto& tag = static_cast<HtmlTag&>(*next);
                destroyed = engine_ == 1 ? firstEngineTag(tag) : otherEngineTag(tag);
            } else if (next->kind() == HtmlToken::kText && scriptDepth_ > 0) {
                disableClickTracking(static_cast<HtmlText&>(*next).text());
            }
            if (destroyed || depth_ != 0) continue;
            token = std::move(next);
            return true;
        }
        return false;
    }

private:
    // The rules of the first engine for a tag; true when the tag is to go (it ends a
    // deletion, or is a tag of its own to drop).
    bool firstEngineTag(HtmlTag& tag) {
        const std::string& name = tag.name();
        if (name == "a" && tag.attribute("onmousedown").starts_with("return clk(this")) {
            Change change(*this, tag);
            tag.removeAttribute("onmousedown");
        } else if (name == "script") {
            if (tag.isStartTag()) ++scriptDepth_;
            // A stray end tag does not count against the next script.
            if (tag.closing() != HtmlTag::kStartTag && scriptDepth_ > 0) --scriptDepth_;
        }
        if (!strip_) return false;
        if (name == "p") return tag.attribute("class") == "e";
        bool table = name == "table";
        if (!table && name != "td" && name != "div" && name != "a") return false;
        if (table) tag.removeAttribute("height");
        if (tag.isStartTag()) {
            if (depth_ != 0) {
                if (name == deleted_) ++depth_;
            } else if (table
                           ? tag.attribute("width") == "25%" && tag.attribute("align") == "right"
                           : tag.attribute("onmouseover").find("ss('go to") != std::string::npos) {
                deleted_ = name;
                startDeletion(tag);
            }
        }
        return closes(tag, name == deleted_);
    }

    // The rules of the second and third engines; true when the tag ends a deletion.
    bool otherEngineTag(HtmlTag& tag) {
        const std::string& name = tag.name();
        if (name == "a") {
            std::string direct;
            if (engine_ == 2 ? secondEngineTarget(tag, direct) : thirdEngineTarget(tag, direct)) {
                Change change(*this, tag);
                tag.setAttribute("href", direct, '"');
            }
            return false;
        }
        if (!strip_ || name != "div") return false;
        if (tag.isStartTag()) {
            if (depth_ != 0) {
                ++depth_;
            } else if (engine_ == 2 ? tag.attribute("class") == "yschspns" ||
                                          tag.attribute("id") == "yschsec"
                                    : startsWithNoCase(tag.attribute("id"), "ads_")) {
                startDeletion(tag);
            }
        }
        return closes(tag, true);
    }

    bool secondEngineTarget(const HtmlTag& tag, std::string& direct) const {
        const std::string& linkClass = tag.attribute("class");
        if (linkClass != "yschttl" &&
            !(tag.hasAttribute("class") && tag.attribute("target") == "_blank"))
            return false;
        const std::string& href = tag.attribute("href");
        if (!href.starts_with(prefix_) || !containsNoCase(href, ";_y")) return false;
        std::size_t at = href.find("http%3a");
        if (at == std::string::npos) at = href.find("http%3A");
        if (at == std::string::npos) at = href.find("http:");
        if (at == std::string::npos) return false;
        direct = SearchEngineFilter::percentDecoded(std::string_view(href).substr(at));
        // Without an encoded target the link itself is what is found: nothing changes.
        return direct != href;
    }

    bool thirdEngineTarget(const HtmlTag& tag, std::string& direct) const {
        const std::string& href = tag.attribute("href");
        if (!href.starts_with(prefix_)) return false;
        std::size_t start = href.find("http://", 7);
        if (start == std::string::npos) return false;
        std::size_t end = href.find("&amp;&amp;", start + 7);
        if (end == std::string::npos) end = href.find("&&", start + 7);
        if (end == std::string::npos) return false;
        direct = href.substr(start, end - start);
        return true;
    }

    // The tracking function of the first engine's pages returns at once.
    void disableClickTracking(std::string& code) {
        if (engine_ != 1) return;
        std::size_t function = code.find("function clk(");
        if (function == std::string::npos) return;
        std::size_t brace = code.find('{', function + 12);
        if (brace == std::string::npos) return;
        std::string before = logging() ? code.substr(function, 60) + "..." : std::string();
        code.insert(brace + 1, "return true;");
        if (logging()) logAction("changed", before, "to", code.substr(function, 60) + "...");
    }

    void startDeletion(const HtmlTag& tag) {
        depth_ = 1;
        if (logging()) logAction("deleted", tag.toText());
    }

    // Counts an end (or self-closing) tag of the deleted element; true when it closes it.
    bool closes(const HtmlTag& tag, bool counted) {
        if (tag.closing() == HtmlTag::kStartTag || depth_ == 0 || !counted) return false;
        return --depth_ == 0;
    }

    // Records a tag's text before and after a change, when the stage logs.
    class Change {
    public:
        Change(SearchEngineStage& stage, const HtmlTag& tag) : stage_(stage), tag_(tag) {
            if (stage_.logging()) before_ = tag.toText();
        }
        ~Change() {
            if (stage_.logging()) stage_.logAction("changed", before_, "to", tag_.toText());
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        SearchEngineStage& stage_;
        const HtmlTag& tag_;
        std::string before_;
    };

    int engine_;
    bool strip_;
    std::string_view prefix_;
    std::string deleted_;  // the deleted element's lower-cased name (first engine)
    int depth_ = 0;        // 0 while nothing is being deleted
    int scriptDepth_ = 0;  // first engine
};

}  // namespace

SearchEngineFilter::SearchEngineFilter() {
    std::string lines;
    for (const Engine& engine : kEngines) {
        lines += engine.resultPages;
        lines += "\r\n";
    }
    urls().setIncludeLines(lines);
}

int SearchEngineFilter::engineOf(std::string_view host) {
    for (std::size_t i = 0; i < std::size(kEngines); ++i) {
        if (host.find(kEngines[i].hostFragment) != std::string_view::npos)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string SearchEngineFilter::percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += '_';
        }
    }
    return out;
}

std::unique_ptr<Filter> SearchEngineFilter::clone() const {
    return std::make_unique<SearchEngineFilter>(*this);
}

void SearchEngineFilter::reset() {
    Filter::reset();
    strip_ = false;
}

std::unique_ptr<HtmlStage> SearchEngineFilter::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    int engine = engineOf(context.requestUrl().host());
    if (engine == 0) return nullptr;
    return std::make_unique<SearchEngineStage>(context, name(), logging(), engine, strip_);
}

std::string SearchEngineFilter::writeEditorForm() const {
    return Filter::writeEditorForm() +
           checkboxInput("Strip \"sponsored links\"", "delete_ads", "true", strip_) + "<br>\r\n";
}

bool SearchEngineFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key != "delete_ads") return false;
    strip_ = parseSettingBool(value, false);
    return true;
}

bool SearchEngineFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && writeSetting(out, "delete_ads", boolText(strip_));
}

}  // namespace zelk
