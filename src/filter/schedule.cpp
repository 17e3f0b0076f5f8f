#include "filter/schedule.h"

#include "runtime/text.h"

namespace zelk {

namespace {

constexpr const char* kDayWords[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr Schedule::Range kEveryDay{1, 0};  // Monday through Sunday
constexpr Schedule::Range kWholeDay{0, Schedule::kLastMinute};
constexpr int kMaxHour = 23;
constexpr int kMaxMinute = 59;

// Only these four separate the parts of a schedule text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Adjacent and touching ranges are kept as one.
void addRange(std::vector<Schedule::Range>& ranges, Schedule::Range range) {
    if (!ranges.empty()) {
        int end = ranges.back().to;
        if (range.from == end || range.from == end + 1) {
            ranges.back().to = range.to;
            return;
        }
    }
    ranges.push_back(range);
}

class ScheduleParser {
public:
    explicit ScheduleParser(std::string_view text) : text_(text) {}

    // Appends the complete entries; false at the first syntax error.
    bool parse(std::vector<Schedule::Entry>& entries) {
        while (true) {
            skipBlanks();
            if (atEnd()) return true;
            if (peek() == ';') {
                ++position_;
                continue;
            }
            Schedule::Entry entry;
            if (!parseEntry(entry)) return false;
            entries.push_back(std::move(entry));
            skipBlanks();
            if (!atEnd() && peek() == ';') ++position_;
        }
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(peek())) ++position_;
    }
    // Skips blanks, then takes c if it stands next.
    bool take(char c) {
        skipBlanks();
        if (atEnd() || peek() != c) return false;
        ++position_;
        return true;
    }

    bool parseEntry(Schedule::Entry& entry) {
        if (isLetter(peek())) {
            do {
                Schedule::Range days{};
                if (!parseDay(days.from)) return false;
                days.to = days.from;
                if (take('-') && !parseDay(days.to)) return false;
                addRange(entry.days, days);
            } while (take(','));
            if (!take(':')) {
                addRange(entry.minutes, kWholeDay);
                return true;
            }
        } else {
            addRange(entry.days, kEveryDay);
        }
        do {
            Schedule::Range minutes{};
            if (!parseTime(minutes.from)) return false;
            minutes.to = minutes.from;
            if (take('-') && !parseTime(minutes.to)) return false;
            addRange(entry.minutes, minutes);
        } while (take(','));
        return true;
    }

    // A word of letters of which the first two name the day.
    bool parseDay(int& day) {
        skipBlanks();
        std::size_t start = position_;
        while (!atEnd() && isLetter(peek())) ++position_;
        std::string word =
            toLower(text_.substr(start, std::min<std::size_t>(position_ - start, 2)));
        for (int d = 0; d < 7; ++d) {
            if (word == kDayWords[d]) {
                day = d;
                return true;
            }
        }
        return false;
    }

    // Hours, optionally ':' and minutes; a time without digits is missing.
    bool parseTime(int& minuteOfDay) {
        int hour = 0;
        if (!parseNumber(hour) || hour > kMaxHour) return false;
        int minute = 0;
        if (take(':') && (!parseNumber(minute) || minute > kMaxMinute)) return false;
        minuteOfDay = hour * 60 + minute;
        return true;
    }

    bool parseNumber(int& value) {
        skipBlanks();
        std::size_t start = position_;
        value = 0;
        while (!atEnd() && isDigit(peek())) {
            // Anything this large is out of range anyway; stop growing before it overflows.
            if (value < 1000) value = value * 10 + (peek() - '0');
            ++position_;
        }
        return position_ > start;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

std::string timeText(int minuteOfDay) {
    int minute = minuteOfDay % 60;
    return formatInt(minuteOfDay / 60) + ":" + (minute < 10 ? "0" : "") + formatInt(minute);
}

std::string daysText(const std::vector<Schedule::Range>& days) {
    if (days.size() == 1 && days[0] == kEveryDay) return {};
    std::string text;
    for (const Schedule::Range& range : days) {
        if (!text.empty()) text += ",";
        text += kDayNames[range.from];
        if (range.from != range.to) text += std::string("-") + kDayNames[range.to];
    }
    return text;
}

std::string minutesText(const std::vector<Schedule::Range>& minutes) {
    if (minutes.size() == 1 && minutes[0] == kWholeDay) return {};
    std::string text;
    for (const Schedule::Range& range : minutes) {
        if (!text.empty()) text += ",";
        text += timeText(range.from);
        if (range.from != range.to) text += "-" + timeText(range.to);
    }
    return text;
}

}  // namespace

bool Schedule::parse(std::string_view text) {
    entries_.clear();
    return ScheduleParser(text).parse(entries_);
}

std::string Schedule::toText() const {
    std::string text;
    for (const Entry& entry : entries_) {
        std::string days = daysText(entry.days);
        std::string minutes = minutesText(entry.minutes);
        if (days.empty() && minutes.empty()) continue;
        if (!text.empty()) text += "; ";
        if (days.empty()) {
            text += minutes;
        } else if (minutes.empty()) {
            text += days;
        } else {
            text += days + ": " + minutes;
        }
    }
    return text;
}

bool Schedule::isActiveAt(int dayOfWeek, int minuteOfDay) const {
    if (entries_.empty()) return true;
    for (const Entry& entry : entries_) {
        bool day = false;
        for (const Range& range : entry.days) day = day || range.contains(dayOfWeek);
        if (!day) continue;
        for (const Range& range : entry.minutes) {
            if (range.contains(minuteOfDay)) return true;
        }
    }
    return false;
}

bool Schedule::isActiveAt(const DateTime& time) const {
    return isActiveAt(dayOfWeek(time), time.hour * 60 + time.minute);
}

}  // namespace zelk
