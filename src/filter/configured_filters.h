#pragma once
// ConfiguredFilters: the filters that the user configured, taking part in the exchanges
// of the request handler at the points of its filter port. It asks the whitelist whether a
// request is exempt and the block cache whether an earlier decision answers it (or the
// place a server redirects to), has the filter manager build the request's per-request
// objects of each kind at the point where the kind comes in, runs them, and turns their
// action code into the handler's verdict (a redirect goes to the target's URL on the proxy
// itself).
//
// The server builds one over the process-wide manager, whitelist and block cache and hands
// it to every handler; tests build their own over instances of their own, which must
// outlive it. Any number of handler threads call it at once: it keeps no state of its own,
// the manager and the whitelist match without queueing them behind each other, the block
// cache locks for itself, and what a call makes for a request belongs to that call or to
// the stream it returns. The objects hold the handler's context, which lives as long as
// the connection.

#include <memory>

#include "filter/block_cache.h"
#include "filter/filter_action.h"
#include "filter/filter_manager.h"
#include "filter/raw_filter.h"
#include "filter/whitelist.h"
#include "proxy/request_filters.h"

namespace zelk {

class ConfiguredFilters : public RequestFilters {
public:
    ConfiguredFilters(FilterManager& manager, Whitelist& whitelist, BlockCache& blockCache)
        : manager_(manager), whitelist_(whitelist), blockCache_(blockCache) {}

    bool isWhitelisted(const Url& url) override { return whitelist_.matches(url); }
    FilterVerdict cachedDecision(const FilterContext& context) override;
    FilterVerdict checkRedirectTarget(const FilterContext& context, const Url& location) override;
    FilterVerdict filterRequestHead(const FilterContext& context, HttpRequest& request) override;
    FilterVerdict filterResponseHead(const FilterContext& context, HttpResponse& response) override;
    std::unique_ptr<Stream> filterRequestBody(const FilterContext& context, Stream& body) override;
    FilteredBody filterResponseBody(const FilterContext& context, Stream& body) override;
    // Pages pass as the raw filters left them: the HTML stages are chained by the
    // pipeline layer above, whose PipelineFilters adds them.
    std::unique_ptr<Stream> rewriteHtml(const FilterContext& context, Stream& page) override;

    // The verdict of a decided object: its code, a redirect to its target on the proxy.
    static FilterVerdict verdictOf(const FilterAction& action);

protected:
    const FilterManager& manager() const { return manager_; }

private:
    FilterManager& manager_;
    Whitelist& whitelist_;
    BlockCache& blockCache_;
};

}  // namespace zelk
