#pragma once
// Blacklist ("Blacklist"): the simplest filter. Every request whose URL its list matches is
// blocked as its block mode says: the connection is ended, or the browser is sent to the
// mode's target (a harmless replacement on the proxy when the mode names none). The
// decision goes into the block cache, so the next request for the URL is answered from
// there. Only the request head is judged; the action does nothing to the response.
//
// Owned and edited by the FilterManager like every filter; the per-request action copies
// the block mode and is used on the handler's thread only.

#include <memory>
#include <string>
#include <string_view>

#include "filter/block_mode.h"
#include "filter/filter.h"

namespace zelk {

class Blacklist : public Filter {
public:
    static constexpr std::string_view kTypeName = "Blacklist";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "action" (the block mode's text form) and "redirect_to" (its target), after the
    // common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const BlockMode& blockMode() const { return blockMode_; }

private:
    BlockMode blockMode_;
};

}  // namespace zelk
