#include "filter/filter_action.h"

#include "filter/action_record.h"
#include "filter/block_target.h"

namespace zelk {

void FilterAction::block() {
    setAction(kBlocked, {});
    BlockCache::instance().store(context_.requestUrl(), context_.userName(),
                                 makeCacheEntry(BlockMode::kDisconnect, {}));
    logAction("blocked", {});
}

void FilterAction::redirect(std::string_view target) {
    setAction(kRedirected, std::string(target));
    BlockCache::instance().store(context_.requestUrl(), context_.userName(),
                                 makeCacheEntry(BlockMode::kRedirect, target));
    logAction("redirected", target);
}

void FilterAction::applyBlockMode(const BlockMode& mode) {
    if (mode.mode == BlockMode::kDisconnect) {
        block();
    } else {
        redirect(chooseBlockTarget(context_.requestUrl(), mode.target));
    }
}

BlockCache::Entry FilterAction::makeCacheEntry(BlockMode::Mode mode, std::string_view url) const {
    BlockCache::Entry entry;
    entry.filter = filterName_;
    entry.mode.mode = mode;
    entry.mode.target = url;
    // Made by a filter: for the request's own path.
    entry.exact = true;
    return entry;
}

void FilterAction::logAction(std::string_view name1, std::string_view value1,
                             std::string_view name2, std::string_view value2) const {
    if (!logging_) return;
    writeActionRecord(filterName_, context_.userName(), context_.requestUrl().toString(),
                      context_.referrerUrl().toString(), {name1, value1}, {name2, value2});
}

void HttpActionList::onRequest(HttpRequest& request) {
    for (const std::unique_ptr<HttpAction>& member : members_) {
        if (actionCode() != kNone) break;
        member->onRequest(request);
        adoptAction(*member);
    }
}

void HttpActionList::onResponse(HttpResponse& response) {
    for (const std::unique_ptr<HttpAction>& member : members_) {
        if (actionCode() != kNone) break;
        member->onResponse(response);
        adoptAction(*member);
    }
}

}  // namespace zelk
