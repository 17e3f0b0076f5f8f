#pragma once
// A fresh directory under the system's temporary directory for one test, removed with
// everything in it when the object goes. Small file helpers read and write inside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/file_system.h"

namespace zelk::test {

class TempDirectory {
public:
    TempDirectory() : root_(tempFileName() + "D") { std::filesystem::create_directory(root_); }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // The directory itself, without a trailing separator.
    const std::string& root() const { return root_; }
    // The path of name inside the directory.
    std::string path(const std::string& name) const { return root_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << path(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The entry names of the directory (without "." and ".."), sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    std::string root_;
};

}  // namespace zelk::test
