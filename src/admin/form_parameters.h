#pragma once
// The parameters of a submitted administration form: the body of a POST (or a query) in
// the application/x-www-form-urlencoded syntax, parsed by the rules of a URL's query, and
// the bounded reading of such a body from the request. A body is outside input of any
// size a client cares to send, so the reader stops at a size and a parameter count that
// no form of ours comes near (the raw view of a long Blacklist is the largest, a few
// megabytes) and refuses the rest.
//
// Free functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "filter/filter_manager.h"
#include "proxy/admin_site.h"

namespace zelk {

// The largest form body a page accepts.
constexpr std::size_t kMaxFormBytes = 8 * 1024 * 1024;
// The most name/value pieces a form may hold.
constexpr std::size_t kMaxFormParameters = 10000;

// Splits text at every '&' and each piece at its first '=', decoding both sides with
// urlDecode; a piece without '=' has an empty value, an empty piece names nothing. A name
// that comes again replaces the earlier value in the earlier place. Appends to
// parameters; false, with parameters emptied, when text holds more than
// kMaxFormParameters pieces.
bool parseFormParameters(std::string_view text, FormParameters& parameters);

// The value of the parameter of exactly this name, or fallback.
std::string formValue(const FormParameters& parameters, std::string_view name,
                      std::string_view fallback = {});

// The command of a form: the value of "cmd" with the white space around it removed,
// lower-cased.
std::string formCommand(const FormParameters& parameters);

enum class FormRead {
    Ok,
    TooLarge,  // the body exceeds kMaxFormBytes, or holds too many parameters
    Broken,    // the body could not be read to its end
};

// Reads the rest of the request body, at most kMaxFormBytes of it, and parses it.
FormRead readFormParameters(AdminExchange& exchange, FormParameters& parameters);

// readFormParameters for a page: true when the form was read; otherwise the request has
// been answered (413 for a form too large, 400 for a body cut off) and the page must
// change nothing.
bool readFormOrRefuse(AdminExchange& exchange, FormParameters& parameters);

}  // namespace zelk
