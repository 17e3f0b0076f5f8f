#pragma once
// The sectioned key=value store of the state file: "[section]" headers and key=value
// lines, kept as one map from "section/key" to the value in byte order. IniStore objects
// are local to one operation (load, change, save) on one thread.

#include <map>
#include <string>
#include <string_view>

#include "runtime/stream.h"

namespace zelk {

class IniStore {
public:
    // Clears the store and the current section, then reads every line of source. After
    // loading, the current section is the last one that the data named. True when the
    // stream reports no error at the end.
    bool load(Stream& source);
    // A file that cannot be opened gives false and an empty store.
    bool load(const std::string& path);

    // Writes the whole map, a "[section]" header before each change of section; false at
    // the first line that could not be written.
    [[nodiscard]] bool save(Stream& destination) const;
    // Replaces the file as a whole (temporary file, then rename), so that a failed save
    // leaves the previous file in place.
    [[nodiscard]] bool save(const std::string& path) const;

    // Keys are looked up in the current section.
    std::string get(std::string_view key, std::string_view fallback = {}) const;
    // The number as atol reads it; fallback when the key is missing or its value empty.
    int getInt(std::string_view key, int fallback) const;
    void set(std::string_view key, std::string_view value);
    void setInt(std::string_view key, long value);
    void remove(std::string_view key);

    const std::string& section() const { return section_; }
    // Full names ("section/key") and values, in the order save writes them.
    const std::map<std::string, std::string>& entries() const { return entries_; }

private:
    std::string fullName(std::string_view key) const;

    std::map<std::string, std::string> entries_;
    std::string section_;
};

}  // namespace zelk
