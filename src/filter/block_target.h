#pragma once
// Where a blocked or removed resource is sent instead, and the URLs of the proxy's own
// replacements ("blocked.html", "null.gif", "null.swf"), which the proxy serves itself.
// Pure functions of their arguments and the published self address; any thread.

#include <string>
#include <string_view>

#include "http/url.h"

namespace zelk {

// The replacement for a blocked request: with no target configured, "null.swf" for a
// Flash movie, "null.gif" for another image or movie, else "blocked.html". A configured
// target is used unless it is of a kind that the request's cannot take (a page for an
// image gives "null.gif", another kind for a Flash movie "null.swf"); a target whose kind
// cannot be told from its extension is always used.
std::string chooseBlockTarget(const Url& requestUrl, std::string_view target);

// The replacement for an image or Flash object removed from a page: the target when it is
// an image or movie, or of no kind that its extension tells; else, and for an empty
// target, "null.swf" for Flash and "null.gif" for the rest.
std::string chooseMediaTarget(std::string_view target, bool flash);

// The absolute URL of target on the proxy itself: a target with "://" stays as it is, any
// other is put behind "http://", the self address and a '/' (unless it begins with one).
std::string selfUrl(std::string_view target);

}  // namespace zelk
