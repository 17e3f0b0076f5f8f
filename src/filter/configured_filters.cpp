#include "filter/configured_filters.h"

#include <utility>

#include "filter/block_target.h"
#include "runtime/filter_stream.h"

namespace zelk {

FilterVerdict ConfiguredFilters::verdictOf(const FilterAction& action) {
    int code = action.actionCode();
    if (code == FilterAction::kNone) return {};
    return FilterVerdict::fromActionCode(
        code, code == FilterAction::kRedirected ? selfUrl(action.redirectUrl()) : std::string());
}

FilterVerdict ConfiguredFilters::cachedDecision(const FilterContext&) { return {}; }

FilterVerdict ConfiguredFilters::checkRedirectTarget(const FilterContext&, const Url&) {
    return {};
}

FilterVerdict ConfiguredFilters::filterRequestHead(const FilterContext& context,
                                                   HttpRequest& request) {
    HttpActionList actions(context);
    manager_.matchHttp(context, actions);
    if (actions.empty()) return {};
    actions.onRequest(request);
    return verdictOf(actions);
}

FilterVerdict ConfiguredFilters::filterResponseHead(const FilterContext& context,
                                                    HttpResponse& response) {
    // The request's actions are gone: the response gets a list of its own.
    HttpActionList actions(context);
    manager_.matchHttp(context, actions);
    if (actions.empty()) return {};
    actions.onResponse(response);
    return verdictOf(actions);
}

std::unique_ptr<Stream> ConfiguredFilters::filterRequestBody(const FilterContext& context,
                                                             Stream& body) {
    auto chain = std::make_unique<RawFilterChain>(context);
    manager_.matchRawRequest(context, *chain);
    if (chain->empty()) return std::make_unique<FilterStream>(body);
    chain->setSource(body);
    return chain;
}

FilteredBody ConfiguredFilters::filterResponseBody(const FilterContext& context, Stream& body) {
    // TODO: the External Filter's chain of commands reads the body before the raw chain
    // does; it comes with that filter class (until then no filter makes commands).
    auto chain = std::make_unique<RawFilterChain>(context);
    manager_.matchRaw(context, *chain);
    if (chain->empty()) return {std::make_unique<FilterStream>(body), {}};
    chain->setSource(body);
    // Started before the head goes out: what the raw filters decide replaces the answer.
    chain->start();
    FilterVerdict verdict = verdictOf(*chain);
    return {std::move(chain), std::move(verdict)};
}

std::unique_ptr<Stream> ConfiguredFilters::rewriteHtml(const FilterContext&, Stream&) {
    // TODO: the HTML stages (matchHtml) run over the page once the HTML pipeline can chain
    // them; until then a page passes as the raw filters left it.
    return nullptr;
}

}  // namespace zelk
