#pragma once
// Shortcut Filter ("Shortcut Filter"): turns short names typed into the address line into
// full addresses. A request for a host that is a keyword (the user typed the keyword
// alone), or for an address that is itself a keyword, is redirected to the keyword's
// target; for a host keyword the request's path is carried over when it is more than "/".
//
// It applies to every URL: its URL list is always "*", and include or exclude settings
// are accepted and ignored. The per-request action copies the shortcuts.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class ShortcutFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Shortcut Filter";
    // Keyword (lower case) to target.
    using Shortcuts = std::map<std::string, std::string>;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // An action whenever there is a shortcut at all.
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "shortcut" (keyword, ':', target; a keyword may begin with "http://" or "https://")
    // and "shortcut_list" (one per line); the URL list keys are taken and ignored.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const Shortcuts& shortcuts() const { return shortcuts_; }

private:
    void addShortcut(std::string_view value);

    Shortcuts shortcuts_;
};

}  // namespace zelk
