#include "filter/user_set.h"

#include "runtime/text.h"

namespace zelk {

void UserSet::parse(std::string_view value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find_first_of(",;", start);
        if (end == value.npos) end = value.size();
        std::string name = trim(value.substr(start, end - start));
        start = end + 1;
        if (name.empty()) continue;
        if (name == "*") {
            clear();
            return;
        }
        lookup_.insert(name);
        names_.push_back(std::move(name));
    }
}

std::string UserSet::toText() const {
    std::string text;
    for (const std::string& name : names_) {
        if (!text.empty()) text += ",";
        text += name;
    }
    return text;
}

void UserSet::clear() {
    names_.clear();
    lookup_.clear();
}

}  // namespace zelk
