#include "filter/action_record.h"

#include "platform/process_info.h"
#include "runtime/action_log.h"
#include "runtime/date_time.h"

namespace zelk {

namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string actionRecordLine(std::string_view name, std::string_view value) {
    std::string text;
    bool blank = false;
    for (char c : value) {
        if (isWhiteSpace(c)) {
            blank = true;
            continue;
        }
        // A run of white space is one blank, except before the first character.
        if (blank && !text.empty()) text += ' ';
        blank = false;
        text += c;
    }
    if (blank && !text.empty()) text += ' ';
    std::string line(name);
    if (text.empty()) return line;
    if (line.size() < kActionFieldWidth) line.append(kActionFieldWidth - line.size(), ' ');
    line += " = ";
    line += text;
    return line;
}

std::vector<std::string> actionRecordLines(std::string_view time, std::string_view user,
                                           std::string_view filter, std::string_view thread,
                                           std::string_view resource, std::string_view referrer,
                                           ActionField first, ActionField second) {
    std::vector<std::string> lines;
    lines.push_back(actionRecordLine("time", time));
    lines.push_back(actionRecordLine("user", user));
    lines.push_back(actionRecordLine("filter", filter));
    lines.push_back(actionRecordLine("thread", thread));
    lines.push_back(actionRecordLine("resource", resource));
    if (!referrer.empty()) lines.push_back(actionRecordLine("referrer", referrer));
    for (const ActionField& field : {first, second}) {
        if (!field.name.empty()) lines.push_back(actionRecordLine(field.name, field.value));
    }
    return lines;
}

void writeActionRecord(std::string_view filter, std::string_view user, std::string_view resource,
                       std::string_view referrer, ActionField first, ActionField second) {
    ActionLog& actionLog = ActionLog::instance();
    // Most proxies run without the log: no record is built for nothing.
    if (!actionLog.isOpen()) return;
    std::vector<std::string> lines = actionRecordLines(formatDateTime(now()), user, filter,
                                                       std::to_string(platform::currentThreadId()),
                                                       resource, referrer, first, second);
    actionLog.writeRecord(lines);
}

}  // namespace zelk
