#include "runtime/directory_listing.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/process_info.h"
#include "runtime/file_system.h"
#include "runtime/path.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

std::map<std::string, DirectoryEntry> listAll(DirectoryListing& listing) {
    std::map<std::string, DirectoryEntry> entries;
    DirectoryEntry entry;
    while (listing.next(entry)) entries[entry.name] = entry;
    return entries;
}

TEST(DirectoryListing, ListsFilesAndSubdirectoriesWithTheirDetails) {
    TempDirectory dir;
    dir.write("traffic2024.txt", "abc");
    dir.write("zelk.log", "");
    ASSERT_TRUE(createDirectory(dir.path("sub")));
    dir.write("sub/hidden", "not listed");

    for (const std::string& root : {dir.root(), dir.root() + "/"}) {
        SCOPED_TRACE(root);
        DirectoryListing listing;
        ASSERT_TRUE(listing.open(root));
        std::map<std::string, DirectoryEntry> entries = listAll(listing);
        EXPECT_EQ(listing.error(), 0);
        ASSERT_EQ(entries.size(), 5u);
        for (const char* name : {".", "..", "sub"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(entries.count(name));
            EXPECT_TRUE(entries[name].isDirectory);
        }
        const DirectoryEntry& file = entries["traffic2024.txt"];
        EXPECT_FALSE(file.isDirectory);
        EXPECT_EQ(file.size, 3);
        EXPECT_EQ(file.path, dir.path("traffic2024.txt"));
        EXPECT_EQ(file.lastWriteTime, lastWriteTime(file.path));
        EXPECT_EQ(entries["zelk.log"].size, 0);
        EXPECT_EQ(entries["sub"].path, dir.path("sub"));
    }
}

TEST(DirectoryListing, MissingDirectoryIsAnErrorWithNoEntries) {
    TempDirectory dir;
    DirectoryListing listing;
    EXPECT_FALSE(listing.open(dir.path("missing")));
    EXPECT_EQ(listing.error(), platform::kErrorPathNotFound);
    EXPECT_FALSE(listing.errorText().empty());
    DirectoryEntry entry;
    EXPECT_FALSE(listing.next(entry));
}

TEST(DirectoryListing, ReopeningStartsAFreshListing) {
    TempDirectory dir;
    dir.write("only", "x");
    DirectoryListing listing;
    ASSERT_TRUE(listing.open(dir.root()));
    DirectoryEntry entry;
    ASSERT_TRUE(listing.next(entry));
    ASSERT_TRUE(listing.open(dir.root()));
    EXPECT_EQ(listAll(listing).size(), 3u);
    listing.close();
    EXPECT_FALSE(listing.next(entry));
}

}  // namespace
}  // namespace zelk
