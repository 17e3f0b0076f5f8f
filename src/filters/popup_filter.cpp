#include "filters/popup_filter.h"

#include <utility>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "html/js_tokenizer.h"

namespace zelk {

namespace {

// The script, around the filter's name and the two choices of the functions that open
// windows ("with_features" or "original").
constexpr std::string_view kScriptStart = "\r\n<!-- ";
constexpr std::string_view kScriptOpen =
    " -->\r\n<script language=\"JavaScript\">\r\n<!--\r\n"
    "function dummy(a,b,c) { return true; }\nwindow.onerror = dummy;\r\n//\r\n"
    "var wo_enable=false;\r\n"
    "function wo_on() { wo_enable=true }\r\n"
    "function wo_off(x) { wo_enable=false; return x }\r\n//\r\n"
    "function open_with_features(url,name,parm) {\r\n"
    "  if (parm>'') parm+=',resizable=1,toolbar=1,menubar=1,scrollbars=1,location=1,status=1';"
    "\r\n"
    "  return window.open_original(url,name,parm);\r\n}\r\n"
    "function open_no_popups(url,name,parm) {\r\n"
    "  var w = (wo_enable||(name=='_self')||(name=='_top')||(name=='_parent')) ? "
    "window.do_open(url,name,parm) : new String('X');\r\n"
    "  wo_enable=false;\r\n  return w;\r\n}\r\n"
    "window.open_original=window.open;\r\n"
    "window.open=open_no_popups;\r\n"
    "window.do_open=open_";
constexpr std::string_view kScriptModeless =
    ";\r\n//\r\n"
    "function modeless_with_features(url,arg,parm) {\r\n"
    "  if (parm>'') parm+=',resizable:1,scroll:1,status:1';\r\n"
    "  return window.modeless_original(url,arg,parm);\r\n}\r\n"
    "function modeless_no_popups(url,arg,parm) {\r\n"
    "  var w = wo_enable ? window.do_modeless(url,arg,parm) : new String('X');\r\n"
    "  wo_enable=false;\r\n  return w;\r\n}\r\n"
    "window.modeless_original=window.showModelessDialog;\r\n"
    "window.showModelessDialog=modeless_no_popups;\r\n"
    "window.do_modeless=modeless_";
constexpr std::string_view kScriptEnd =
    ";\r\n//\r\nwindow.attachEvent=dummy;\r\n//-->\r\n</script>\r\n\r\n";

// How a page says that it carries such a script already: an earlier stage of a filter of
// this name put it there.
constexpr std::string_view kPresentMarker = "\r\n<!-- Vavov Orazez -->\r\n";
// A script of that name that holds this text is replaced by this filter's own when this
// filter fixes the features of the windows.
constexpr std::string_view kReplacedScriptMarker = "wo_fix=false";

constexpr std::size_t kNameBytes = 50;

// An attribute's value, with a bare attribute (no value) taken as empty.
std::string valueOf(const HtmlTag& tag, std::string_view name) {
    const std::string& value = tag.attribute(name);
    return value == HtmlTag::kNoValue ? std::string() : value;
}

// Remembers the text of a tag before its first change, for the record of the change.
class TagChange {
public:
    TagChange(HtmlTag& tag, bool recorded) : tag_(tag), recorded_(recorded) {}

    void aboutToChange() {
        if (changed_) return;
        changed_ = true;
        if (recorded_) before_ = tag_.toText();
    }
    bool changed() const { return changed_; }
    const std::string& before() const { return before_; }

private:
    HtmlTag& tag_;
    bool recorded_;
    bool changed_ = false;
    std::string before_;
};

// An "alt" text for a tag whose handler is rewritten: the handler as the page had it.
void storeAlt(HtmlTag& tag, const std::string& handler, TagChange& change) {
    if (handler.empty() || !valueOf(tag, "alt").empty()) return;
    change.aboutToChange();
    tag.setAttribute("alt", handler, '"');
}

void rewriteAttribute(HtmlTag& tag, std::string_view attribute, TagChange& change) {
    std::string value = valueOf(tag, attribute);
    std::string rewritten;
    if (value.empty() || !PopupFilter::rewriteHandler(value, rewritten)) return;
    change.aboutToChange();
    tag.setAttribute(attribute, rewritten, '"');
    storeAlt(tag, value, change);
}

class PopupStage : public HtmlStage {
public:
    PopupStage(const FilterContext& context, std::string filterName, bool logging, bool fixWindows)
        : HtmlStage(context, std::move(filterName), logging),
          fixWindows_(fixWindows),
          script_(PopupFilter::insertedScript(this->filterName(), fixWindows)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (finished_) return true;
        if (token->kind() == HtmlToken::kText) {
            if (!inserted_) checkForScript(static_cast<HtmlText&>(*token));
            return true;
        }
        if (token->kind() != HtmlToken::kTag) return true;
        auto& tag = static_cast<HtmlTag&>(*token);
        if (!tag.isStartTag()) return true;
        if (!inserted_ && (tag.name() == "body" || tag.name() == "script")) {
            // The tag follows the script.
            queueToken(std::move(token));
            token = std::make_unique<HtmlText>(script_);
            inserted_ = true;
            logAction("comment", "Inserted popup fixing code");
            return true;
        }
        rewriteTag(tag);
        return true;
    }

private:
    // A page that carries the script already (an earlier stage put it there) is left
    // alone from here on.
    void checkForScript(HtmlText& text) {
        if (!text.text().starts_with(kPresentMarker)) return;
        finished_ = true;
        if (fixWindows_ && text.text().find(kReplacedScriptMarker) != std::string::npos)
            text.setText(script_);
    }

    void rewriteTag(HtmlTag& tag) {
        const std::string& name = tag.name();
        TagChange change(tag, logging());
        if (name == "a") {
            std::string href = valueOf(tag, "href");
            if (JsTokenizer::isJavascriptUrl(href))
                rewriteAttribute(tag, "href", change);
            else if (href == "#")
                storeAlt(tag, valueOf(tag, "onclick"), change);
            rewriteAttribute(tag, "onclick", change);
        } else if (name == "input") {
            const std::string& type = tag.attribute("type");
            if (type == "button" || type == "submit") rewriteAttribute(tag, "onclick", change);
        } else if (name == "img" || name == "area" || name == "div" || name == "td" ||
                   name == "tr" || name == "table") {
            rewriteAttribute(tag, "onclick", change);
        } else if (name == "form") {
            rewriteAttribute(tag, "onsubmit", change);
        } else if (name == "select") {
            rewriteAttribute(tag, "onchange", change);
        } else if (name == "body") {
            if (tag.hasAttribute("onunload")) {
                change.aboutToChange();
                tag.removeAttribute("onunload");
            }
        }
        if (!change.changed() || !logging()) return;
        std::string after = tag.toText();
        if (after != change.before()) logAction("changed", change.before(), "to", after);
    }

    bool fixWindows_;
    std::string script_;
    bool inserted_ = false;
    bool finished_ = false;
};

}  // namespace

std::string PopupFilter::insertedScript(std::string_view filterName, bool fixWindows) {
    std::string_view variant = fixWindows ? "with_features" : "original";
    std::string script;
    script.reserve(kScriptOpen.size() + kScriptModeless.size() + 200);
    script += kScriptStart;
    // Escaped, so that a name cannot end the comment and add markup of its own.
    script += escapeHtml(filterName.substr(0, kNameBytes));
    script += kScriptOpen;
    script += variant;
    script += kScriptModeless;
    script += variant;
    script += kScriptEnd;
    return script;
}

bool PopupFilter::rewriteHandler(std::string_view code, std::string& rewritten) {
    if (code.empty()) return false;
    enum class State { kLooking, kAfterName, kInCall };
    State state = State::kLooking;
    JsTokenizer tokenizer(code);
    JsToken token;
    JsToken name;
    int depth = 0;
    bool skipNext = false;
    bool changed = false;
    auto isPunctuation = [&](char c) {
        return token.kind == JsToken::kPunctuation && token.text.size() == 1 && token.text[0] == c;
    };
    while (tokenizer.nextToken(token)) {
        if (state == State::kInCall) {
            if (isPunctuation('(')) {
                ++depth;
            } else if (isPunctuation(')') && --depth == 0) {
                tokenizer.replaceRange(token.start, token.end - token.start, ")))");
                state = State::kLooking;
            }
            continue;
        }
        if (state == State::kAfterName) {
            if (isPunctuation('(')) {
                const std::size_t length = name.end - name.start;
                if (JsTokenizer::isWindowOpen(name.text)) {
                    tokenizer.replaceRange(name.start, length, "window.do_open");
                    state = State::kLooking;
                } else if (JsTokenizer::isModelessDialog(name.text)) {
                    tokenizer.replaceRange(name.start, length, "window.do_modeless");
                    state = State::kLooking;
                } else {
                    tokenizer.replaceRange(name.start, 0, "(wo_on(),wo_off(");
                    depth = 1;
                    state = State::kInCall;
                }
                changed = true;
                continue;
            }
            // Not a call: the token is looked at afresh, so that a name or a "." right
            // after a name counts.
            state = State::kLooking;
        }
        if (skipNext) {
            // The member after a ".", as in f().open: not a name of its own.
            skipNext = false;
        } else if (token.kind == JsToken::kIdentifier) {
            name = token;
            state = State::kAfterName;
        } else if (isPunctuation('.')) {
            skipNext = true;
        }
    }
    if (!changed || state == State::kInCall) return false;
    rewritten = tokenizer.text();
    return true;
}

std::unique_ptr<Filter> PopupFilter::clone() const { return std::make_unique<PopupFilter>(*this); }

void PopupFilter::reset() {
    Filter::reset();
    fixWindows_ = false;
}

std::unique_ptr<HtmlStage> PopupFilter::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<PopupStage>(context, name(), logging(), fixWindows_);
}

std::string PopupFilter::writeEditorForm() const {
    return Filter::writeEditorForm() +
           checkboxInput("Fix window attributes (resizable, menu, navbar, scrollbars)",
                         "fix_popups", "true", fixWindows_) +
           "<br>\r\n";
}

bool PopupFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key != "fix_popups") return false;
    fixWindows_ = parseSettingBool(value, false);
    return true;
}

bool PopupFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) &&
           writeSetting(out, "fix_popups", fixWindows_ ? "true" : "false");
}

}  // namespace zelk
