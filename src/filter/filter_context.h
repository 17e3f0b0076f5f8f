#pragma once
// FilterContext: what a filter may ask about the exchange in progress when it decides
// whether and how to take part in a request (the request's URL, its referrer, the user
// and the two content types). The request path declares it, below this layer, and its
// per-request state implements it; filters and the objects they create see nothing else
// of the handler. A context outlives the request it describes and is used on the
// handler's thread only, so the per-request objects keep a reference to it.

#include "proxy/request_context.h"
