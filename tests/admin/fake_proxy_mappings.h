#pragma once
// ProxyMappings kept in memory for the tests of the mapping pages: names, host and proxy
// lines and the direct flag, edited by the rules the forwarding layer follows (unique
// names with " 2", " 3", ...; an update clears the mapping and reads every parameter or
// the lines of "raw_text"). Counts the saves a real model would make, and the operations
// called without the lock held, which a page must never do. Header-only.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/form_parameters.h"
#include "admin/proxy_mappings.h"
#include "forms/form_controls.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk::test {

class FakeProxyMappings : public ProxyMappings {
public:
    struct Mapping {
        std::string name;
        std::string hosts;    // include lines, each ending in CR LF
        std::string proxies;  // proxy lines, each ending in CR LF
        bool direct = false;
    };

    void lock() override {
        mutex_.lock();
        ++depth_;
    }
    void unlock() override {
        --depth_;
        mutex_.unlock();
    }

    int mappingCount() override { return static_cast<int>(checked().size()); }
    std::string mappingName(int index) override { return checked().at(index).name; }
    std::string mappingForm(int index) override {
        const Mapping& m = checked().at(index);
        return "<table border=0 cellpadding=0 cellspacing=0>\r\n<tr><td>Name &nbsp;</td><td>" +
               textInput("", "new_name", m.name, 40) + "</td></tr>\r\n</table><br>\r\n" +
               textArea("Hosts include", "include_list", m.hosts, 0, 60) + "<br>\r\n" +
               textArea("Forward to one of these proxies", "proxy_list", m.proxies, 0, 60) +
               "<br><br>\r\n" +
               checkboxInput("Direct connect if no proxies available", "direct", "true", m.direct) +
               "<br>\r\n";
    }
    std::string mappingSettings(int index) override {
        const Mapping& m = checked().at(index);
        std::string text = "name = " + m.name + "\r\n";
        text += prefixed("include = ", m.hosts);
        text += prefixed("proxy = ", m.proxies);
        text += "direct = " + flagText(m.direct) + "\r\n\r\n";
        return text;
    }

    void createMapping(std::string_view requestedName) override {
        checked().push_back({uniqueName(requestedName), "*\r\n", "", true});
        ++saves;
    }
    void cloneMapping(std::string_view name) override {
        int index = find(name);
        if (index >= 0) {
            Mapping copy = mappings[static_cast<std::size_t>(index)];
            copy.name = uniqueName(copy.name);
            checked().push_back(copy);
        }
        ++saves;
    }
    bool removeMapping(std::string_view name) override {
        int index = find(name);
        if (index < 0) return false;
        checked().erase(mappings.begin() + index);
        ++saves;
        return true;
    }
    bool moveMapping(std::string_view name, int target) override {
        int index = find(name);
        if (index < 0 || target < 0 || target >= mappingCount()) return false;
        if (target != index) {
            Mapping moving = mappings[static_cast<std::size_t>(index)];
            mappings.erase(mappings.begin() + index);
            mappings.insert(mappings.begin() + target, moving);
            ++saves;
        }
        return true;
    }
    bool updateMapping(FormParameters& parameters) override {
        int index = find(formValue(parameters, "name"));
        if (index < 0) return false;
        Mapping& m = checked()[static_cast<std::size_t>(index)];
        const std::string oldName = m.name;
        m.hosts.clear();
        m.proxies.clear();
        m.direct = false;
        std::string newName = formValue(parameters, "new_name");
        for (const QueryParam& p : FormParameters(parameters)) {
            std::string key = toLower(p.name);
            if (key != "raw_text") {
                read(m, key, p.value);
                continue;
            }
            std::size_t at = 0;
            std::string line, lineKey, value;
            while (nextLine(p.value, at, line)) {
                if (!splitKeyValue(line, lineKey, value)) continue;
                if (lineKey == "name") {
                    newName = value;
                } else {
                    read(m, lineKey, value);
                }
            }
        }
        newName = trim(newName);
        if (!newName.empty() && newName != oldName) {
            m.name = uniqueName(newName);
            for (QueryParam& p : parameters) {
                if (p.name == "name") p.value = m.name;
            }
        }
        ++saves;
        return true;
    }

    // Touched directly by the tests, outside any page.
    std::vector<Mapping> mappings;
    int saves = 0;
    int unlockedCalls = 0;

private:
    std::vector<Mapping>& checked() {
        if (depth_ == 0) ++unlockedCalls;
        return mappings;
    }
    int find(std::string_view name) {
        for (std::size_t i = 0; i < checked().size(); ++i) {
            if (mappings[i].name == name) return static_cast<int>(i);
        }
        return -1;
    }
    std::string uniqueName(std::string_view requested) {
        std::string name = trim(requested);
        if (name.empty()) name = "New Proxy Mapping";
        if (find(name) < 0) return name;
        for (int n = 2; n < 9999; ++n) {
            std::string candidate = name + " " + std::to_string(n);
            if (find(candidate) < 0) return candidate;
        }
        return name;
    }
    static std::string prefixed(std::string_view prefix, const std::string& lines) {
        std::string text;
        std::size_t at = 0;
        std::string line;
        while (nextLine(lines, at, line)) text += std::string(prefix) + line + "\r\n";
        return text;
    }
    static void read(Mapping& m, const std::string& key, const std::string& value) {
        if (key == "include" || key == "include_list") m.hosts += linesOf(value);
        if (key == "proxy" || key == "proxy_list") m.proxies += linesOf(value);
        if (key == "direct") m.direct = parseBool(value, false);
    }
    static std::string linesOf(const std::string& value) {
        std::string text;
        std::size_t at = 0;
        std::string line;
        while (nextLine(value, at, line)) {
            line = trim(line);
            if (!line.empty()) text += line + "\r\n";
        }
        return text;
    }

    std::recursive_mutex mutex_;
    int depth_ = 0;
};

}  // namespace zelk::test
