#pragma once
// Whole-file gzip compression, used to keep rotated log files as compressed generations.
// A free function with no shared state, safe on any thread.

#include <string>

namespace zelk {

// Writes source as one gzip member (level 9) to destination, created or emptied. True when
// every block was taken, the member was completed and neither file reported an error; on
// failure an incomplete destination is removed so that no broken archive is left behind.
[[nodiscard]] bool compressFile(const std::string& source, const std::string& destination);

}  // namespace zelk
