#pragma once
// Where a blocked or removed resource is sent instead, and the URLs of the proxy's own
// replacements ("blocked.html", "null.gif", "null.swf"), which the proxy serves itself.
// Pure functions of their arguments and the published self address; any thread.

#include <string>
#include <string_view>

namespace zelk {

// The absolute URL of target on the proxy itself: a target with "://" stays as it is, any
// other is put behind "http://", the self address and a '/' (unless it begins with one).
std::string selfUrl(std::string_view target);

}  // namespace zelk
