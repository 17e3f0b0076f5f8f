// A day file read from arbitrary bytes: whatever is read must write out and read back to
// the same text (for counts a double holds exactly), and the hourly text of every record
// must read back to its values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/string_stream.h"
#include "traffic/traffic_table.h"

using namespace zelk;

namespace {

const DateTime kDay{2007, 3, 5, 0, 0, 0};

std::string written(const TrafficTable& table) {
    StringStream out;
    if (!writeTrafficRecords(out, table)) std::abort();
    return out.text();
}

// Below this every sum of hours is an exact integer, so no rounding can tell two
// readings apart.
bool exact(const HourlyCounts& counts) {
    for (double value : counts.hours) {
        if (!(value < 281474976710656.0)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StringStream source(std::string(reinterpret_cast<const char*>(data), size));
    TrafficTable table;
    readTrafficRecords(source, kDay, table);
    bool allExact = true;
    for (const TrafficRecord& record : table.records()) {
        if (record.date != kDay) std::abort();
        allExact = allExact && exact(record.read) && exact(record.written);
        if (exact(record.read) &&
            parseHourlyText(hourlyText(record.read)).hours != record.read.hours) {
            std::abort();
        }
    }
    std::string first = written(table);
    StringStream again(first);
    TrafficTable reread;
    readTrafficRecords(again, kDay, reread);
    if (allExact && (reread.size() != table.size() || written(reread) != first)) std::abort();
    return 0;
}
