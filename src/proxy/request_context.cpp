#include "proxy/request_context.h"

namespace zelk {

void RequestContext::beginRequest(bool filtering) {
    // Cleared rather than replaced: the next request's URL takes the room this one had.
    url.clear();
    referrer.clear();
    target = Endpoint();
    adminRequest = false;
    filteringOn = filtering;
    clientBelowHttp11 = false;
    requestBodyDone = false;
    forwardedForAdded = false;
    requestHeadAttempts = 0;
    resentOnNewConnection = false;
}

}  // namespace zelk
