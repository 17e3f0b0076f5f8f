#pragma once
// Base64 with the standard alphabet (A-Z, a-z, 0-9, '+', '/'), as HTTP Basic credentials
// carry it. Pure; any thread.

#include <string>
#include <string_view>

namespace zelk {

// '=' fills the last group to four characters; no line breaks.
std::string base64Encode(std::string_view bytes);

// Every character outside the alphabet (the filling '=', white space, anything else) is
// skipped, so damaged input gives the bytes its alphabet characters stand for and never
// fails. Each group of four alphabet characters gives three bytes, a trailing group of
// two or three gives one or two; a single trailing character carries too few bits for a
// byte and gives nothing.
std::string base64Decode(std::string_view text);

}  // namespace zelk
