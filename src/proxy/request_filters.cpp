#include "proxy/request_filters.h"

#include <utility>

#include "runtime/filter_stream.h"

namespace zelk {

FilterVerdict FilterVerdict::fromActionCode(int code, std::string redirectUrl) {
    switch (code) {
        case 0:
            return {};
        case 1:
            return disconnect();
        case 2:
            return redirect(std::move(redirectUrl));
        default:
            return answer(code);
    }
}

std::unique_ptr<Stream> PassThroughFilters::filterRequestBody(const FilterContext&, Stream& body) {
    return std::make_unique<FilterStream>(body);
}

FilteredBody PassThroughFilters::filterResponseBody(const FilterContext&, Stream& body) {
    return {std::make_unique<FilterStream>(body), {}, true};
}

}  // namespace zelk
