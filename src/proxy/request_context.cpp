#include "proxy/request_context.h"

namespace zelk {

void RequestContext::beginRequest(bool filtering) {
    url = Url();
    referrer = Url();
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
