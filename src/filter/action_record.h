#pragma once
// The records of the action log ("crunch.log"), one per decision of a filter and per
// decision repeated from the block cache: the time, the user, the filter, the thread, the
// resource and its referrer, then the two fields the caller names. Written whole under the
// log's lock, so records of different threads never interleave; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// A field of a record as the caller names it; an empty name leaves the field out.
struct ActionField {
    std::string_view name;
    std::string_view value;
};

// The width that field names are padded to before " = ".
constexpr std::size_t kActionFieldWidth = 15;

// One line of a record: the name padded with blanks to kActionFieldWidth, " = " and the
// value with every run of white space made one blank and none at its start; the name
// alone when the value is empty.
std::string actionRecordLine(std::string_view name, std::string_view value);

// The lines of a record in their order, without the empty line that ends it. time is the
// local time in its text form and thread the id of the writing thread; an empty referrer
// and a second field without a name are left out.
std::vector<std::string> actionRecordLines(std::string_view time, std::string_view user,
                                           std::string_view filter, std::string_view thread,
                                           std::string_view resource, std::string_view referrer,
                                           ActionField first, ActionField second);

// Writes one record of the current time and thread to the action log, if it is open.
void writeActionRecord(std::string_view filter, std::string_view user, std::string_view resource,
                       std::string_view referrer, ActionField first, ActionField second = {});

}  // namespace zelk
