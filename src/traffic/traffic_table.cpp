#include "traffic/traffic_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "http/url.h"
#include "runtime/path.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

void HourlyCounts::add(const HourlyCounts& other) {
    for (int hour = 0; hour < kHours; ++hour) hours[hour] += other.hours[hour];
    total += other.total;
}

void HourlyCounts::recomputeTotal() {
    total = 0;
    for (double value : hours) total += value;
}

std::string wholeNumber(double value) {
    // The widest double written without exponent has 309 digits before the point.
    char buffer[400];
    int length = std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return length > 0 ? std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1))
                      : std::string();
}

std::string hourlyText(const HourlyCounts& counts) {
    std::string text = wholeNumber(counts.total);
    text += ':';
    for (int hour = 0; hour < HourlyCounts::kHours; ++hour) {
        if (hour > 0) text += ',';
        if (counts.hours[hour] >= 1) text += wholeNumber(counts.hours[hour]);
    }
    while (text.back() == ',') text.pop_back();
    return text;
}

HourlyCounts parseHourlyText(std::string_view text) {
    HourlyCounts counts;
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        int hour = 0;
        for (char c : text.substr(colon + 1)) {
            if (c == ',') {
                if (++hour == HourlyCounts::kHours) break;
            } else if (isDigit(c)) {
                counts.hours[hour] = counts.hours[hour] * 10 + (c - '0');
            }
        }
    }
    counts.recomputeTotal();
    return counts;
}

bool isLocalUser(std::string_view user) {
    return user.empty() || user.starts_with("127.0.0.") || user == "localhost";
}

std::string normalizeUser(std::string_view user) {
    // Lower case first, so that a name read back from a file normalises to itself.
    std::string name = toLower(user);
    if (isLocalUser(name)) name.clear();
    return name;
}

bool byHostThenUser(const TrafficRecord& a, const TrafficRecord& b) {
    int host = a.host.compare(b.host);
    return host != 0 ? host < 0 : a.user < b.user;
}

void TrafficTable::setHostFilter(const UrlList& hosts) {
    hosts_ = hosts;
    filterHosts_ = true;
}

bool TrafficTable::add(const TrafficRecord& record) {
    if (filterHosts_ && !hosts_.matches(Url(record.host, true))) return false;
    if (!users_.isEmpty() && !users_.matches(record.shownUser())) return false;
    auto place = std::lower_bound(records_.begin(), records_.end(), record, order_);
    if (place != records_.end() && !order_(record, *place)) {
        place->connects += record.connects;
        place->read.add(record.read);
        place->written.add(record.written);
    } else {
        records_.insert(place, record);
    }
    return true;
}

void TrafficTable::addAll(const TrafficTable& other) {
    for (const TrafficRecord& record : other.records_) add(record);
}

void TrafficTable::setOrder(TrafficOrder order) {
    order_ = order;
    std::stable_sort(records_.begin(), records_.end(), order_);
}

std::string trafficFileName(const DateTime& day) {
    char name[32];
    std::snprintf(name, sizeof name, "traffic%04d%02d%02d", day.year, day.month, day.day);
    return name;
}

namespace {

// A count read from a file that is no count at all (negative, not a number) counts nothing.
double countValue(std::string_view text) {
    double value = toDouble(text, 0);
    return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace

void readTrafficRecords(Stream& source, const DateTime& day, TrafficTable& table) {
    RecordReader reader(source);
    RecordLine line;
    TrafficRecord record;
    bool started = false;
    auto finish = [&] {
        if (started) table.add(record);
        record = TrafficRecord();
        record.date = day;
        started = false;
    };
    finish();
    while (reader.next(line)) {
        if (line.endOfRecord) {
            finish();
            continue;
        }
        started = true;
        if (line.key == "host") {
            record.host = line.value;
        } else if (line.key == "user" || line.key == "client") {
            record.user = normalizeUser(line.value);
        } else if (line.key == "read") {
            record.read = parseHourlyText(line.value);
        } else if (line.key == "written") {
            record.written = parseHourlyText(line.value);
        } else if (line.key == "connects") {
            record.connects = countValue(line.value);
        }
    }
    finish();
}

bool writeTrafficRecords(Stream& out, const TrafficTable& table) {
    for (const TrafficRecord& record : table.records()) {
        bool written = writeKeyValue(out, "host", record.host) &&
                       (isLocalUser(record.user) || writeKeyValue(out, "user", record.user)) &&
                       writeKeyValue(out, "read", hourlyText(record.read)) &&
                       writeKeyValue(out, "written", hourlyText(record.written)) &&
                       writeKeyValue(out, "connects",
                                     record.connects >= 1 ? wholeNumber(record.connects) : "") &&
                       out.writeLine("");
        if (!written) return false;
    }
    return true;
}

bool loadTrafficDay(const std::string& directory, const DateTime& day, TrafficTable& table) {
    RecordFileInput input;
    if (!input.open(joinPath(directory, trafficFileName(day)))) return false;
    readTrafficRecords(input.stream(), day, table);
    return true;
}

bool saveTrafficDay(const std::string& directory, const DateTime& day, const TrafficTable& table) {
    RecordFileOutput output;
    return output.open(joinPath(directory, trafficFileName(day))) &&
           writeTrafficRecords(output.stream(), table) && output.commit();
}

void loadTrafficRange(const std::string& directory, const DateTime& first, const DateTime& last,
                      TrafficTable& table) {
    table.clear();
    for (DateTime day = first.date(); !day.isEmpty() && day <= last.date(); day = addDays(day, 1)) {
        loadTrafficDay(directory, day, table);
    }
}

}  // namespace zelk
