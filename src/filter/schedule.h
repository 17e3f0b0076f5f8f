#pragma once
// Schedule: when a filter is active, the value of its "time" setting. A list of entries,
// each a list of day ranges (0 = Sunday .. 6 = Saturday) and a list of minute ranges of
// the day (0 .. 1439), both ends inclusive; a range whose start lies after its end wraps
// around the end of the week or the day. An empty schedule is always active.
//
// Text form: entries separated by ";", each "days", "days: times" or "times", e.g.
// "mon-fri: 9-17:30; sat: 10:00-12:00". A plain value; one thread at a time.

#include <string>
#include <string_view>
#include <vector>

#include "runtime/date_time.h"

namespace zelk {

class Schedule {
public:
    static constexpr int kLastMinute = 1439;

    struct Range {
        int from;
        int to;
        bool contains(int x) const {
            return from <= to ? from <= x && x <= to : x >= from || x <= to;
        }
        bool operator==(const Range&) const = default;
    };
    struct Entry {
        std::vector<Range> days;
        std::vector<Range> minutes;
        bool operator==(const Entry&) const = default;
    };

    // Replaces the schedule by the text's entries. On a syntax error (an unknown day word,
    // an hour above 23, minutes above 59, a time missing after '-' or ':') parsing stops;
    // the entries completed before it remain, and the result is false.
    bool parse(std::string_view text);
    std::string toText() const;

    bool isActiveAt(int dayOfWeek, int minuteOfDay) const;
    // At a local time.
    bool isActiveAt(const DateTime& time) const;

    bool isEmpty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

}  // namespace zelk
