#include "platform/service_manager.h"

// The command line format is the same on every platform: it is what the Windows service
// control manager records, and what the other platforms' registry keeps in its records.

namespace zelk::platform {

std::string serviceCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments) {
    auto quoted = [](const std::string& item) {
        return item.find(' ') == std::string::npos ? item : "\"" + item + "\"";
    };
    std::string line = quoted(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quoted(argument);
    }
    return line;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> items;
    std::size_t position = 0;
    while (position < line.size()) {
        if (line[position] == ' ') {
            ++position;
            continue;
        }
        std::size_t end;
        if (line[position] == '"') {
            end = line.find('"', position + 1);
            if (end == std::string::npos) end = line.size();
            items.push_back(line.substr(position + 1, end - position - 1));
            position = end + 1;
        } else {
            end = line.find(' ', position);
            if (end == std::string::npos) end = line.size();
            items.push_back(line.substr(position, end - position));
            position = end;
        }
    }
    return items;
}

}  // namespace zelk::platform
