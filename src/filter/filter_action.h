#pragma once
// The per-request objects that filters create for one request: FilterAction is the base
// of them all and carries the decision. Action code 0 = nothing decided; 1 = blocked (the
// exchange ends without an answer); 2 = redirected to the redirect URL; any other value is
// an HTTP status to answer with an empty response.
//
// The kinds: HttpAction (changes or judges the request and response heads), HtmlStage
// (rewrites an HTML page token by token, in the HTML pipeline), RawFilter (rewrites a body
// as bytes, raw_filter.h). Each collection of a kind (HttpActionList, the HTML pipeline,
// RawFilterChain) is itself an object of that kind, which holds its members in filter-list
// order and takes over the decision of the first member that makes one.
//
// The objects are made by the filters' create operations on the handler's thread, belong
// to that handler and live until its request is finished; they copy from their filter what
// they need, so they never refer back to a filter that may be edited meanwhile.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/block_cache.h"
#include "filter/block_mode.h"
#include "filter/filter_context.h"
#include "html/token_stage.h"
#include "http/http_message.h"

namespace zelk {

class FilterAction {
public:
    enum Code { kNone = 0, kBlocked = 1, kRedirected = 2 };

    // filterName is empty and logging true for collections.
    FilterAction(const FilterContext& context, std::string filterName, bool logging)
        : context_(context), filterName_(std::move(filterName)), logging_(logging) {}
    FilterAction(const FilterAction&) = delete;
    FilterAction& operator=(const FilterAction&) = delete;
    virtual ~FilterAction() = default;

    // Ends the exchange without an answer. May be called again; the last call decides.
    // Like redirect, the decision is remembered in the block cache for the request's URL
    // and user, and written to the action log when the object logs.
    virtual void block();
    // Sends the browser to target instead.
    virtual void redirect(std::string_view target);
    // Blocks (mode disconnect) or redirects to the mode's target, or to the harmless
    // replacement that suits the request when the mode has none (chooseBlockTarget).
    void applyBlockMode(const BlockMode& mode);
    // A block cache entry of this object's filter, as block and redirect store it: for the
    // request's own path. A class whose decision holds for more than the one resource
    // makes entries that are not exact.
    virtual BlockCache::Entry makeCacheEntry(BlockMode::Mode mode, std::string_view url) const;
    // Answers with an empty response of this status (a code above 2).
    void answerWithStatus(int status) { setAction(status, {}); }

    int actionCode() const { return actionCode_; }
    const std::string& redirectUrl() const { return redirectUrl_; }
    const FilterContext& context() const { return context_; }
    const std::string& filterName() const { return filterName_; }
    // Whether the decisions are written to the action log.
    bool logging() const { return logging_; }

protected:
    // Writes an action log record of the request with the two fields (a field without a
    // name is left out), when the object logs.
    void logAction(std::string_view name1, std::string_view value1, std::string_view name2 = {},
                   std::string_view value2 = {}) const;

    void setAction(int code, std::string redirectUrl) {
        actionCode_ = code;
        redirectUrl_ = std::move(redirectUrl);
    }
    // Takes over the decision of a member, for the collections.
    void adoptAction(const FilterAction& member) {
        setAction(member.actionCode(), member.redirectUrl());
    }

private:
    const FilterContext& context_;
    std::string filterName_;
    bool logging_;
    int actionCode_ = kNone;
    std::string redirectUrl_;
};

// Takes part in the heads: once for the request head, once more (a new object) for the
// response head.
class HttpAction : public FilterAction {
public:
    using FilterAction::FilterAction;

    // May change the request head or decide.
    virtual void onRequest(HttpRequest& request) { (void)request; }
    // May change the response head or decide.
    virtual void onResponse(HttpResponse& response) { (void)response; }
};

// The HTTP actions of one head, in filter-list order. Runs its members one after the
// other and stops as soon as one has decided.
class HttpActionList : public HttpAction {
public:
    explicit HttpActionList(const FilterContext& context) : HttpAction(context, {}, true) {}

    void append(std::unique_ptr<HttpAction> member) { members_.push_back(std::move(member)); }
    bool empty() const { return members_.empty(); }
    std::size_t memberCount() const { return members_.size(); }
    HttpAction& at(std::size_t index) const { return *members_[index]; }

    void onRequest(HttpRequest& request) override;
    void onResponse(HttpResponse& response) override;

private:
    std::vector<std::unique_ptr<HttpAction>> members_;
};

// A stage of the HTML pipeline: the filter decision of FilterAction on top of the token
// handling of TokenStage (pending token, queue, bounded holding). A class overrides
// produceToken; the stages of one page are chained by the pipeline (src/pipeline), which
// gives each its source. Once a stage blocks (action code 1) it takes no more input, so
// the page ends with what the stage still holds: the response head has gone out by then,
// so a block here cuts the page short instead of ending the exchange.
class HtmlStage : public FilterAction, public TokenStage {
public:
    using FilterAction::FilterAction;

protected:
    bool inputStopped() const override { return actionCode() == kBlocked; }
};

}  // namespace zelk
