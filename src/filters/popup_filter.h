#pragma once
// Popup Filter ("Popup Filter"): stops pages from opening windows by themselves while the
// windows that the user asks for with a click still open. Before the first "body" or
// "script" tag of a page it inserts a script that replaces window.open and
// showModelessDialog by guarded versions, which open nothing (the page gets a string
// object instead of a window) unless a click handler of the page is running or the window
// is aimed at "_self", "_top" or "_parent". The click handlers of links, buttons, images,
// table cells and the like are rewritten so that they switch window opening on while they
// run; direct calls of window.open in them go to the unguarded version. Optionally the
// windows that do open get their usual features back (resizable, menu, toolbar,
// scrollbars).
//
// Owned and edited by the FilterManager like every filter; the per-request stage copies
// the setting and runs on the handler's thread only.

#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class PopupFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Popup Filter";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "fix_popups", after the common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    // Whether the windows that open get their features forced on.
    bool fixesWindows() const { return fixWindows_; }

    // The script put before the first "body" or "script" tag, opening with a comment that
    // names the filter (at most its first 50 bytes, escaped so that no name can end the
    // comment).
    static std::string insertedScript(std::string_view filterName, bool fixWindows);
    // An event handler's code (or a "javascript:" URL) with every call wrapped so that
    // window opening is on while it runs, and window.open and showModelessDialog called
    // unguarded. False, with rewritten left alone, when nothing needs to change, and when
    // a call is left open at the end of the code (the code does not parse anyway, and
    // the wrapping would only add to the damage).
    static bool rewriteHandler(std::string_view code, std::string& rewritten);

private:
    bool fixWindows_ = true;
};

}  // namespace zelk
