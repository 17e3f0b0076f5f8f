#include "filter/filter_action.h"

namespace zelk {

// TODO: also store the decision in the block cache and write the action log record (when
// logging() is set), once the block cache and the action records are built on this.
void FilterAction::block() { setAction(kBlocked, {}); }

void FilterAction::redirect(std::string_view target) {
    setAction(kRedirected, std::string(target));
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
