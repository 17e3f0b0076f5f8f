#pragma once
// Script Filter ("Script Filter"): removes active content from HTML pages: "script"
// elements and event-handler attributes, "applet" elements and "object" elements, each
// switchable. Removing an element removes everything up to its end tag, nested elements
// of its kind included. So that pages stay usable without their scripts, a link that only
// works through JavaScript becomes a plain link where the address it leads to can be read
// from its code, and handlers that do nothing harmful (alert, print, history navigation,
// close, focus) stay.
//
// What the filter writes into a page is made so that the page's own text cannot break
// out of it: an address read from a script is written into "href" only when following it
// cannot run script, and into a handler of the filter's own only as an escaped string.
//
// Owned and edited by the FilterManager like every filter; the per-request stage copies
// the settings and runs on the handler's thread only.

#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class HtmlTag;

class ScriptFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Script Filter";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "eat_scripts", "eat_applets" and "eat_objects" (also without the final "s"), after
    // the common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    bool removesScripts() const { return removeScripts_; }
    bool removesApplets() const { return removeApplets_; }
    bool removesObjects() const { return removeObjects_; }

private:
    bool removeScripts_ = true;
    bool removeApplets_ = true;
    bool removeObjects_ = true;
};

// Where a piece of JavaScript leads: the last function called with a string, the address
// and the window it opens, each as written in the page (attribute text, character
// references unresolved).
struct ScriptLink {
    std::string function;
    std::string url;
    std::string target;
};

// Reads the code (an event handler or a "javascript:" URL) for the address it leads to:
// the string opened by window.open (and its window), or else the last string that looks
// like an address. Addresses that could run script when followed are passed over, and
// window.open of one gives no link at all.
bool findScriptLink(std::string_view code, ScriptLink& link);

// Whether the code is one call of alert or history.go (at most one argument), or of print,
// history.back, close, focus or addbookmark (none), possibly after "void" and followed by
// ";" and a short "return"; an argument may not call or assign anything.
bool isHarmlessScript(std::string_view code);

// Whether following the URL might run script: a javascript:, vbscript: or livescript:
// URL, also when written with blanks or control bytes in front or inside its scheme, and
// any URL whose scheme could be hidden by a character reference.
bool isScriptUrl(std::string_view url);

// The attribute text (character references unresolved, as pages write attributes) as the
// content of a JavaScript string literal inside an attribute value: references resolved,
// then every quote, backslash, line end, control byte and character that means something
// to HTML written as an escape, so that the literal and the attribute end where the
// filter ends them.
std::string scriptStringOf(std::string_view attributeText);

// The rewriting of every tag outside a removed script while scripts are removed: a
// JavaScript link becomes a plain one where its address is found, a click handler that
// leads somewhere becomes the filter's own, harmless handlers stay and every other event
// handler attribute goes. True when the tag changed.
bool rewriteScriptedTag(HtmlTag& tag);

}  // namespace zelk
