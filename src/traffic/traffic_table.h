#pragma once
// The traffic counts as the logger keeps them and the reports group them: byte counts per
// hour of one day, records of one host and user, the sorted table that merges records of
// the same key, and the day files ("traffic" followed by the date) that hold one table
// each.
//
// Plain values used by one thread at a time; the logger's own lock covers its table, a
// report's table belongs to the report.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "filter/url_list.h"
#include "filter/user_set.h"
#include "runtime/date_time.h"
#include "runtime/stream.h"

namespace zelk {

// Bytes of one direction in each hour of a day (index 0 is 00:00 to 00:59 local time) and
// their sum.
struct HourlyCounts {
    static constexpr int kHours = 24;

    double total = 0;
    std::array<double, kHours> hours{};

    void addAt(int hour, double bytes) {
        hours[hour] += bytes;
        total += bytes;
    }
    void add(const HourlyCounts& other);
    void recomputeTotal();
};

// The text form of a day file: the total, ":" and the 24 values separated by ",", each a
// whole number or empty below 1, without trailing commas ("1500:,,,,,,,,,1500").
std::string hourlyText(const HourlyCounts& counts);
// Reads the values after the first ':' (the total written before it is not trusted: it is
// recomputed); a ',' moves to the next hour, digits accumulate, anything else is ignored.
HourlyCounts parseHourlyText(std::string_view text);

// Whole bytes as "%0.0f" writes them.
std::string wholeNumber(double value);

struct TrafficRecord {
    DateTime date;  // the day the counts belong to; empty when none
    std::string host;
    // Lower case; empty for a local client (see normalizeUser).
    std::string user;
    double connects = 0;
    HourlyCounts read;     // from the server (downloaded)
    HourlyCounts written;  // to the server (uploaded)

    // The user as reports show it: "localhost" for a local client.
    std::string shownUser() const { return user.empty() ? std::string("localhost") : user; }
    double traffic() const { return read.total + written.total; }
};

// No user name, a loopback address ("127.0.0.*") or "localhost": the proxy's own machine.
bool isLocalUser(std::string_view user);
// Empty for a local user, else the name in lower case: how records store users.
std::string normalizeUser(std::string_view user);

// Whether a sorts before b. Records that neither sorts before are one row of a table.
using TrafficOrder = bool (*)(const TrafficRecord& a, const TrafficRecord& b);
// The logger's order: host, then user, byte-wise.
bool byHostThenUser(const TrafficRecord& a, const TrafficRecord& b);

// Records kept sorted by an order, so that adding one costs a binary search and either an
// addition into the equivalent record or an insertion. A host filter and a user filter
// decide which records are kept; by default every record is.
class TrafficTable {
public:
    explicit TrafficTable(TrafficOrder order = byHostThenUser) : order_(order) {}

    // Records whose host (read as the start of a URL) the list does not match are dropped.
    void setHostFilter(const UrlList& hosts);
    // Records whose user ("localhost" for a local one) the set does not admit are dropped.
    void setUserFilter(const UserSet& users) { users_ = users; }
    const UrlList& hostFilter() const { return hosts_; }
    const UserSet& userFilter() const { return users_; }

    // Merges the record into the equivalent one (which keeps its own date, host and user)
    // or inserts a copy. False when a filter dropped it.
    bool add(const TrafficRecord& record);
    // Adds every record of the other table.
    void addAll(const TrafficTable& other);
    // Sorts the records by a new order (records equal in it keep their order). Records
    // that become equivalent are not merged.
    void setOrder(TrafficOrder order);
    void clear() { records_.clear(); }

    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    const std::vector<TrafficRecord>& records() const { return records_; }

private:
    TrafficOrder order_;
    std::vector<TrafficRecord> records_;
    UrlList hosts_;
    bool filterHosts_ = false;  // false while hosts_ is the default, which keeps everything
    UserSet users_;
};

// "traffic%04d%02d%02d" of the day: the file of that day in the data directory.
std::string trafficFileName(const DateTime& day);

// Reads the records of a day file and adds each, dated day, to the table. Reads to the
// end of the data; lines that are not "key = value" and unknown keys are skipped.
void readTrafficRecords(Stream& source, const DateTime& day, TrafficTable& table);
// Writes every record of the table in order; false when a write failed.
[[nodiscard]] bool writeTrafficRecords(Stream& out, const TrafficTable& table);

// The file of the day in directory, added to the table; a missing or unreadable file adds
// nothing (false).
bool loadTrafficDay(const std::string& directory, const DateTime& day, TrafficTable& table);
// Replaces the file of the day in directory with the table, in one step: a reader (or a
// crash) sees the old file or the new one whole. False, with the old file kept, on failure.
[[nodiscard]] bool saveTrafficDay(const std::string& directory, const DateTime& day,
                                  const TrafficTable& table);
// Empties the table and adds the files of every day from first to last inclusive, which
// merge under the table's order.
void loadTrafficRange(const std::string& directory, const DateTime& first, const DateTime& last,
                      TrafficTable& table);

}  // namespace zelk
