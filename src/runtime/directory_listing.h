#pragma once
// Walks the entries of one directory, in the order the system gives them, "." and ".."
// included (callers skip what they do not want). Owns the open directory until close or
// destruction; one thread uses a listing at a time.
//
//   DirectoryListing listing;
//   DirectoryEntry entry;
//   if (listing.open(dir)) while (listing.next(entry)) ...

#include <cstdint>
#include <string>

namespace zelk {

namespace platform {
struct DirectoryReader;
}

struct DirectoryEntry {
    std::string name;
    std::string path;  // joinPath(directory, name)
    bool isDirectory = false;
    std::int64_t size = 0;
    // Seconds since 1970 of the last write.
    std::int64_t lastWriteTime = 0;
};

class DirectoryListing {
public:
    DirectoryListing() = default;
    ~DirectoryListing() { close(); }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // Starts a listing of directory (closing an earlier one); false, with error() set, when
    // it cannot be read.
    bool open(const std::string& directory);
    // Fills the next entry; false when none is left (error() tells whether the listing
    // ended early because of a failure).
    bool next(DirectoryEntry& entry);
    void close();

    int error() const { return error_; }
    std::string errorText() const;

private:
    // Reads the entry that next will hand out.
    void fetch();

    platform::DirectoryReader* reader_ = nullptr;
    std::string directory_;
    DirectoryEntry pending_;
    bool hasPending_ = false;
    int error_ = 0;
};

}  // namespace zelk
