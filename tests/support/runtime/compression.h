#pragma once
// zlib for tests: compressed data made by zlib itself, so that tests of the program's own
// coding streams do not check them against themselves, the check gunzip makes, and the
// contents of a gzip file written by the program.

#include <string>
#include <string_view>

namespace zelk::test {

// data compressed at the best level. windowBits as zlib takes it: 31 gives a gzip member,
// 15 a zlib stream, -15 raw deflate. A dictionary is preset when given (zlib streams only).
std::string zlibCompress(std::string_view data, int windowBits, std::string_view dictionary = {});

// Whether gzip is one complete gzip member holding data, CRC and length right, with nothing
// after it.
bool isGzipMemberOf(std::string_view gzip, std::string_view data);

// The decompressed contents of the gzip file at path; false when it is missing or does not
// decode.
bool readGzipFile(const std::string& path, std::string& text);

}  // namespace zelk::test
