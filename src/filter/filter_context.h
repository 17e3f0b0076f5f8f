#pragma once
// FilterContext: what a filter may ask about the exchange in progress when it decides
// whether and how to take part in a request. It is the request path's own port
// (proxy/request_context.h), implemented there with the handler's per-request state, so
// that one class serves the handler and the filters; filters and the objects they create
// see nothing else of the handler. A context lives as long as the request and is used on
// the handler's thread only, so the per-request objects keep a reference to it.

#include "proxy/request_context.h"
