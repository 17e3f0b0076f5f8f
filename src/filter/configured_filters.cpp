#include "filter/configured_filters.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filter/action_record.h"
#include "filter/block_target.h"
#include "filter/external_chain.h"
#include "runtime/filter_stream.h"

namespace zelk {

FilterVerdict ConfiguredFilters::verdictOf(const FilterAction& action) {
    int code = action.actionCode();
    if (code == FilterAction::kNone) return {};
    return FilterVerdict::fromActionCode(
        code, code == FilterAction::kRedirected ? selfUrl(action.redirectUrl()) : std::string());
}

FilterVerdict ConfiguredFilters::cachedDecision(const FilterContext& context) {
    std::optional<BlockCache::Entry> entry =
        blockCache_.lookup(context.requestUrl(), context.userName());
    if (!entry) return {};
    std::string resource = context.requestUrl().toString();
    std::string referrer = context.referrerUrl().toString();
    if (entry->mode.mode == BlockMode::kRedirect) {
        writeActionRecord(entry->filter, context.userName(), resource, referrer,
                          {"redirected", entry->mode.target}, {"comment", "Cached redirect"});
        return FilterVerdict::redirect(selfUrl(entry->mode.target));
    }
    writeActionRecord(entry->filter, context.userName(), resource, referrer, {"blocked", {}},
                      {"comment", "Cached block"});
    return FilterVerdict::disconnect();
}

FilterVerdict ConfiguredFilters::checkRedirectTarget(const FilterContext& context,
                                                     const Url& location) {
    std::optional<BlockCache::Entry> entry = blockCache_.lookup(location, context.userName());
    if (!entry) return {};
    // The address that led there is as good as blocked: its next request is answered from
    // the cache at once.
    blockCache_.store(context.requestUrl(), context.userName(), *entry);
    std::string resource = location.toString();
    std::string referrer = context.requestUrl().toString();
    if (entry->mode.mode == BlockMode::kRedirect) {
        writeActionRecord(entry->filter, context.userName(), resource, referrer,
                          {"redirected", entry->mode.target},
                          {"comment", "Redirect to an address previously redirected by a filter"});
        return FilterVerdict::redirect(selfUrl(entry->mode.target));
    }
    writeActionRecord(entry->filter, context.userName(), resource, referrer, {"blocked", {}},
                      {"comment", "Redirect to an address previously blocked by a filter"});
    return FilterVerdict::disconnect();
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
    // The External Filters' pipeline reads the body first; the raw filters read what it
    // gives.
    std::vector<std::unique_ptr<FilterAction>> commands;
    manager_.matchExternalRaw(context, commands);
    std::unique_ptr<ExternalChain> external;
    Stream* source = &body;
    if (!commands.empty()) {
        external = std::make_unique<ExternalChain>(context);
        external->append(std::move(commands));
        external->setSource(body);
        source = external.get();
    }
    auto chain = std::make_unique<RawFilterChain>(context);
    manager_.matchRaw(context, *chain);
    if (chain->empty()) {
        if (external) return {std::move(external), {}};
        // Nothing reads the body but the client: it goes on as the server sent it.
        return {std::make_unique<FilterStream>(body), {}, true};
    }
    if (external) {
        chain->adoptSource(std::move(external));
    } else {
        chain->setSource(*source);
    }
    // Started before the head goes out: what the raw filters decide replaces the answer.
    chain->start();
    FilterVerdict verdict = verdictOf(*chain);
    return {std::move(chain), std::move(verdict)};
}

std::unique_ptr<Stream> ConfiguredFilters::rewriteHtml(const FilterContext&, Stream&) {
    return nullptr;
}

}  // namespace zelk
