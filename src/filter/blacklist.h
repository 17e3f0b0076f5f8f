#pragma once
// Blacklist ("Blacklist"): the simplest filter. Every request whose URL its list matches is
// blocked as its block mode says: the connection is ended, or the browser is sent to the
// mode's target (a harmless replacement on the proxy when the mode names none). The
// decision goes into the block cache, so the next request for the URL is answered from
// there. Only the request head is judged; the action does nothing to the response.
//
// Its URL list may be widened by a block list in the Adblock syntax ("list_file", and
// "list_url" with "list_refresh" in days): the list's rules block and its exceptions let
// through, besides the filter's own include and exclude templates. The loaded rules are
// immutable and shared by the filter's clones; they are kept out of the saved record, and
// a list that cannot be read or holds no rule leaves the rules loaded before in place.
//
// Owned and edited by the FilterManager like every filter; the per-request action copies
// the block mode and is used on the handler's thread only.

#include <memory>
#include <string>
#include <string_view>

#include "filter/adblock_list.h"
#include "filter/block_list_subscriptions.h"
#include "filter/block_mode.h"
#include "filter/filter.h"
#include "runtime/date_time.h"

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

    using LoadedList = LoadedBlockList;
    static constexpr double kDefaultRefreshDays = 4;

    const BlockMode& blockMode() const { return blockMode_; }
    const std::string& listFile() const { return listFile_; }
    const std::string& listUrl() const { return listUrl_; }
    double listRefreshDays() const { return listRefreshDays_; }
    // The rules of the list file in use; null without one or before one was read.
    const std::shared_ptr<const LoadedList>& list() const { return list_; }
    // The subscription of "list_url"; null without one.
    const std::shared_ptr<BlockListSubscription>& subscription() const { return subscription_; }

    // Reads the list text as from source; with no rule in it, the rules in use stay.
    // True when the text took their place.
    bool useListText(std::string_view text, const std::string& source, const DateTime& when);
    // Reads the list file; false (and logged) when it cannot be read or holds no rule.
    bool loadListFile();

private:
    bool hasList() const { return !listFile_.empty() || !listUrl_.empty(); }
    bool listMatches(const Url& url, bool& excluded) const;

    BlockMode blockMode_;
    std::string listFile_;
    std::string listUrl_;
    double listRefreshDays_ = kDefaultRefreshDays;
    std::string listRefreshText_;  // as read, so that the record is written back unchanged
    std::shared_ptr<const LoadedList> list_;
    std::shared_ptr<BlockListSubscription> subscription_;
};

}  // namespace zelk
