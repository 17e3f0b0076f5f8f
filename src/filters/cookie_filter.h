#pragma once
// Cookie Filter ("Cookie Filter"): keeps sites from storing or reading cookies, at three
// levels. On the heads it removes the "Cookie" request header and the "Set-Cookie"
// response header (mode delete), or turns the cookies a server sets for later into
// cookies of the browser session (mode session). In HTML pages it rewrites the inline
// scripts, and in JavaScript files loaded by a page that the filter's list names it
// rewrites the whole file (mode delete only): an assignment to document.cookie stores an
// empty string, which a browser does not keep, instead of the cookie, and a read of it
// gives an empty string.
//
// Owned and edited by the FilterManager like every filter; the per-request objects copy
// the mode and run on the handler's thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"
#include "runtime/date_time.h"

namespace zelk {

// The script rewriting of the filter, over one piece of JavaScript. Every name that is
// exactly "document.cookie" or "cookie": followed by a single "=", the "=" becomes
// "=1?\"\":", so that the assignment stores an empty string whatever stood on its right
// (that part becomes the branch never taken, so it needs no end of its own to be found);
// otherwise (a read, a comparison) the name becomes "\"\"", an empty string. record, when given, is
// called once per change with the two fields of its action record. True when the text changed; text
// then holds the new script.
using CookieChangeRecord = std::function<void(std::string_view from, std::string_view to)>;
bool rewriteCookieScript(std::string& text, const CookieChangeRecord& record = {});

// The expiry rewrite of mode session, at the time now (the local time, as HTTP dates are
// compared with it): a cookie that would outlive the session (an "expires" date after
// now or one that cannot be read, a "max-age" above 0) loses that attribute and so ends
// with the session. A cookie that the server deletes (a date not after now, a max-age of
// 0 or below) keeps its attributes, so that the browser still deletes it. The value as it
// came when nothing is to be cut.
std::string sessionCookie(std::string_view value, const DateTime& now);

class CookieFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Cookie Filter";

    enum Mode { kAllow = 0, kSession = 1, kDelete = 2 };

    // A JavaScript file is buffered whole up to this size to be rewritten; the rest of a
    // longer one passes as it comes, so that a huge body cannot make the proxy grow
    // without bound.
    static constexpr int kScriptLimit = 16 * 1024 * 1024;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // Not in mode allow, and for a URL of the list.
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    // Mode delete, for a URL of the list.
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    // Mode delete, for a JavaScript body (by its type or by a path ending in ".js") that a
    // page of the list loads: the list is asked about the referrer, not the script.
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "action": "allow", "session", "delete" or "remove" (letter case ignored); any other
    // word is delete.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    Mode mode() const { return mode_; }
    static Mode parseMode(std::string_view text);
    static std::string_view modeText(Mode mode);

private:
    Mode mode_ = kDelete;
};

}  // namespace zelk
