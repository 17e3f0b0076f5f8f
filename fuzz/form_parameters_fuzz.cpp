// The form parser of the administration pages on arbitrary bodies: it never keeps more
// than the bounded number of parameters, names stay unique, and what it read, encoded
// again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "admin/form_parameters.h"
#include "http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    zelk::FormParameters parameters;
    if (!zelk::parseFormParameters(text, parameters)) {
        if (!parameters.empty()) std::abort();
        return 0;
    }
    if (parameters.size() > zelk::kMaxFormParameters) std::abort();
    std::set<std::string> names;
    std::string again;
    for (const zelk::QueryParam& parameter : parameters) {
        if (!names.insert(parameter.name).second) std::abort();
        if (zelk::formValue(parameters, parameter.name, "\x01") != parameter.value) std::abort();
        if (!again.empty()) again += '&';
        again += zelk::encodeForm(parameter.name) + "=" + zelk::encodeForm(parameter.value);
    }
    zelk::FormParameters reread;
    if (!zelk::parseFormParameters(again, reread) || reread != parameters) std::abort();
    (void)zelk::formCommand(parameters);
    return 0;
}
