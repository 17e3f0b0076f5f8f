#pragma once
// UserSet: for which proxy users a filter works, the value of its "user" / "users"
// settings. Names are exact (case-sensitive); an empty set means every user, including
// requests without a user. A plain value; one thread at a time.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

class UserSet {
public:
    // Adds the names of a value separated by ',' or ';', each trimmed; empty pieces are
    // skipped. A piece "*" empties the set and ends the value: every user again. Several
    // values accumulate.
    void parse(std::string_view value);
    // The names in the order given, joined with ",".
    std::string toText() const;

    bool matches(std::string_view userName) const {
        return names_.empty() || lookup_.find(userName) != lookup_.end();
    }

    bool isEmpty() const { return names_.empty(); }
    void clear();
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;  // for writing back
    std::set<std::string, std::less<>> lookup_;
};

}  // namespace zelk
