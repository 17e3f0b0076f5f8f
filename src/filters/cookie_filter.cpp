#include "filters/cookie_filter.h"

#include <utility>
#include <vector>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "html/js_tokenizer.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::string_view kCookie = "Cookie";
constexpr std::string_view kSetCookie = "Set-Cookie";

bool isCookieName(const JsToken& token) {
    return token.kind == JsToken::kIdentifier &&
           (token.text == "document.cookie" || token.text == "cookie");
}

bool isPunctuation(const JsToken& token, char c) {
    return token.kind == JsToken::kPunctuation && token.text.size() == 1 && token.text[0] == c;
}

// A token read ahead, whose place in the text moved by a replacement before it.
void shift(JsToken& token, std::ptrdiff_t by) {
    token.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(token.start) + by);
    token.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(token.end) + by);
}

// One attribute of a Set-Cookie value: where it starts (after its blanks) and where its
// ';' stands (npos for the last).
struct CookieAttribute {
    std::size_t start;
    std::size_t end;
};

// The value of an attribute named name ("expires", "max-age") with optional blanks before
// its "=", or false when the attribute is another.
bool attributeValue(std::string_view lower, const CookieAttribute& attribute, std::string_view name,
                    std::string& value) {
    std::string_view text = lower.substr(attribute.start, attribute.end == std::string::npos
                                                              ? std::string_view::npos
                                                              : attribute.end - attribute.start);
    if (!text.starts_with(name)) return false;
    std::size_t at = name.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size() || text[at] != '=') return false;
    value = trim(text.substr(at + 1));
    return true;
}

// Whether the cookie the attribute belongs to would be kept beyond the session by it.
bool outlivesSession(std::string_view lower, const CookieAttribute& attribute,
                     const DateTime& now) {
    std::string value;
    if (attributeValue(lower, attribute, "expires", value)) {
        DateTime date = parseDateTime(value);
        // A date that cannot be read here may still be read by the browser.
        return date.isEmpty() || date > now;
    }
    if (attributeValue(lower, attribute, "max-age", value)) {
        // 0 or below deletes the cookie at once.
        return !(!value.empty() && (value[0] == '-' || isDigit(value[0])) && toInt(value, 1) <= 0);
    }
    return false;
}

class CookieHttpAction : public HttpAction {
public:
    CookieHttpAction(const FilterContext& context, std::string filterName, bool logging,
                     CookieFilter::Mode mode)
        : HttpAction(context, std::move(filterName), logging), mode_(mode) {}

    void onRequest(HttpRequest& request) override {
        if (mode_ == CookieFilter::kDelete) deleteHeader(request, kCookie);
    }

    void onResponse(HttpResponse& response) override {
        if (mode_ == CookieFilter::kDelete) {
            deleteHeader(response, kSetCookie);
        } else if (mode_ == CookieFilter::kSession) {
            keepToSession(response);
        }
    }

private:
    void deleteHeader(HttpHeaders& head, std::string_view name) {
        const std::vector<std::string>* values = head.values(name);
        if (values == nullptr) return;
        for (const std::string& value : *values) {
            logAction("deleted header", std::string(name) + ": " + value);
        }
        head.remove(name);
    }

    void keepToSession(HttpResponse& response) {
        const std::vector<std::string>* values = response.values(kSetCookie);
        if (values == nullptr) return;
        std::vector<std::string> rewritten = *values;
        bool changed = false;
        DateTime current = now();
        for (std::string& value : rewritten) {
            std::string session = sessionCookie(value, current);
            if (session == value) continue;
            logAction("changed", std::string(kSetCookie) + ": " + value, "to",
                      std::string(kSetCookie) + ": " + session);
            value = std::move(session);
            changed = true;
        }
        if (!changed) return;
        response.remove(kSetCookie);
        for (const std::string& value : rewritten) response.add(kSetCookie, value);
    }

    CookieFilter::Mode mode_;
};

// Rewrites the text of every script element of the page.
class CookieScriptStage : public HtmlStage {
public:
    using HtmlStage::HtmlStage;

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kTag) {
            const auto& tag = static_cast<const HtmlTag&>(*token);
            if (tag.name() == "script") {
                if (tag.closing() == HtmlTag::kStartTag) {
                    ++openScripts_;
                } else if (tag.isEndTag() && openScripts_ > 0) {
                    // A stray end tag must not make the next script's text pass unread.
                    --openScripts_;
                }
            }
        } else if (token->kind() == HtmlToken::kText && openScripts_ > 0) {
            rewriteCookieScript(static_cast<HtmlText&>(*token).text(), recorder());
        }
        return true;
    }

private:
    CookieChangeRecord recorder() {
        if (!logging()) return {};
        return [this](std::string_view from, std::string_view to) {
            logAction("changed", from, "to", to);
        };
    }

    int openScripts_ = 0;
};

// A JavaScript file, buffered and rewritten whole.
class CookieScriptFilter : public RawFilter {
public:
    CookieScriptFilter(const FilterContext& context, std::string filterName, bool logging)
        : RawFilter(context, std::move(filterName), logging, CookieFilter::kScriptLimit) {}

protected:
    void processBody() override {
        CookieChangeRecord record;
        if (logging()) {
            record = [this](std::string_view from, std::string_view to) {
                logAction("changed", from, "to", to);
            };
        }
        rewriteCookieScript(body(), record);
    }
};

}  // namespace

bool rewriteCookieScript(std::string& text, const CookieChangeRecord& record) {
    JsTokenizer js(text);
    bool changed = false;
    // A token read ahead that was not part of a rewritten cookie reference is looked at
    // again: it may be the next reference (as in "a = document.cookie" followed on the
    // next line by an assignment to it).
    JsToken ahead;
    bool haveAhead = false;
    auto take = [&](JsToken& token) {
        if (haveAhead) {
            haveAhead = false;
            token = std::move(ahead);
            return true;
        }
        return js.nextToken(token);
    };
    auto replace = [&](const JsToken& token, std::string_view by) {
        js.replaceRange(token.start, token.end - token.start, by);
        changed = true;
        return static_cast<std::ptrdiff_t>(by.size()) -
               static_cast<std::ptrdiff_t>(token.end - token.start);
    };

    JsToken token;
    JsToken next;
    while (take(token)) {
        if (!isCookieName(token)) continue;
        bool haveNext = take(next);
        if (haveNext && isPunctuation(next, '=')) {
            JsToken after;
            bool haveAfter = js.nextToken(after);
            if (!haveAfter || !isPunctuation(after, '=')) {
                // The right side becomes the branch never taken. Turning it into a number
                // instead ("=0*") still stores a cookie: browsers keep "NaN", or "NaN"
                // and the rest of a string built with "+", as a cookie without a name.
                std::ptrdiff_t moved = replace(next, "=1?\"\":");
                if (record) record("document.cookie =", "document.cookie =1?\"\":");
                if (haveAfter) {
                    shift(after, moved);
                    ahead = std::move(after);
                    haveAhead = true;
                }
                continue;
            }
            // Compared with "==": read, and both "=" are taken.
            replace(token, "\"\"");
            if (record) record("document.cookie", "\"\"");
            continue;
        }
        std::ptrdiff_t moved = replace(token, "\"\"");
        if (record) record("document.cookie", "\"\"");
        if (haveNext) {
            shift(next, moved);
            ahead = std::move(next);
            haveAhead = true;
        }
    }
    if (changed) text = js.text();
    return changed;
}

std::string sessionCookie(std::string_view value, const DateTime& now) {
    const std::string lower = toLower(value);
    // The first part is the cookie's name and value, whatever it is called; the
    // attributes follow it.
    std::vector<CookieAttribute> cut;
    for (std::size_t semicolon = lower.find(';'); semicolon != std::string::npos;) {
        std::size_t start = semicolon + 1;
        while (start < lower.size() && (lower[start] == ' ' || lower[start] == '\t')) ++start;
        std::size_t end = lower.find(';', start);
        CookieAttribute attribute{start, end};
        if (outlivesSession(lower, attribute, now)) cut.push_back(attribute);
        semicolon = end;
    }
    if (cut.empty()) return std::string(value);
    std::string result(value);
    // From the last, so that the places of the ones before stay.
    for (auto it = cut.rbegin(); it != cut.rend(); ++it) {
        if (it->end != std::string::npos) {
            std::size_t end = it->end + 1;
            while (end < result.size() && (result[end] == ' ' || result[end] == '\t')) ++end;
            result.erase(it->start, end - it->start);
        } else {
            // The last attribute goes with the "; " before it.
            std::size_t start = result.rfind(';', it->start - 1);
            result.erase(start);
        }
    }
    while (!result.empty() &&
           (result.back() == ' ' || result.back() == '\t' || result.back() == ';'))
        result.pop_back();
    return result;
}

CookieFilter::Mode CookieFilter::parseMode(std::string_view text) {
    std::string word = toLower(text);
    if (word == "allow") return kAllow;
    if (word == "session") return kSession;
    return kDelete;
}

std::string_view CookieFilter::modeText(Mode mode) {
    switch (mode) {
        case kAllow:
            return "allow";
        case kSession:
            return "session";
        case kDelete:
            break;
    }
    return "delete";
}

std::unique_ptr<Filter> CookieFilter::clone() const {
    return std::make_unique<CookieFilter>(*this);
}

void CookieFilter::reset() {
    Filter::reset();
    mode_ = kDelete;
}

std::unique_ptr<HttpAction> CookieFilter::createHttpAction(const FilterContext& context) const {
    if (mode_ == kAllow || !matchesUrl(context)) return nullptr;
    return std::make_unique<CookieHttpAction>(context, name(), logging(), mode_);
}

std::unique_ptr<HtmlStage> CookieFilter::createHtmlStage(const FilterContext& context) const {
    if (mode_ != kDelete || !matchesUrl(context)) return nullptr;
    return std::make_unique<CookieScriptStage>(context, name(), logging());
}

std::unique_ptr<RawFilter> CookieFilter::createRawFilter(const FilterContext& context) const {
    if (mode_ != kDelete) return nullptr;
    // Media types are case-insensitive: "text/JavaScript" is as much a script.
    bool script = containsNoCase(context.responseContentType(), "javascript") ||
                  endsWithNoCase(context.requestUrl().path(), ".js");
    if (!script || !urls().matches(context.referrerUrl())) return nullptr;
    return std::make_unique<CookieScriptFilter>(context, name(), logging());
}

std::string CookieFilter::writeEditorForm() const {
    return Filter::writeEditorForm() + "Cookie block mode:<br>\r\n" +
           radioInput("Allow", "action", "allow", mode_ == kAllow) + "<br>\r\n" +
           radioInput("Session", "action", "session", mode_ == kSession) + "<br>\r\n" +
           radioInput("Delete", "action", "delete", mode_ == kDelete) + "<br>\r\n";
}

bool CookieFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key != "action") return false;
    mode_ = parseMode(value);
    return true;
}

bool CookieFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && writeSetting(out, "action", modeText(mode_));
}

}  // namespace zelk
