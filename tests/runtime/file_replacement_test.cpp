#include "runtime/file_replacement.h"

#include <gtest/gtest.h>

#include "platform/process_info.h"
#include "runtime/file_system.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

TEST(FileReplacement, ReplacesTheContentAndLeavesNoTemporaryFile) {
    TempDirectory dir;
    dir.write("filters", "old content that is longer");
    EXPECT_TRUE(replaceFileAtomically(dir.path("filters"), "new"));
    EXPECT_EQ(dir.read("filters"), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"filters"}));
}

TEST(FileReplacement, CreatesAMissingTarget) {
    TempDirectory dir;
    EXPECT_TRUE(replaceFileAtomically(dir.path("fresh"), "content"));
    EXPECT_TRUE(replaceFileAtomically(dir.path("empty"), ""));
    EXPECT_EQ(dir.read("fresh"), "content");
    EXPECT_EQ(dir.read("empty"), "");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"empty", "fresh"}));
}

TEST(FileReplacement, TargetKeepsItsOldContentUntilTheCommit) {
    TempDirectory dir;
    dir.write("state", "old");
    FileReplacement replacement;
    ASSERT_TRUE(replacement.open(dir.path("state")));
    ASSERT_TRUE(replacement.stream().writeString("new"));
    EXPECT_EQ(dir.read("state"), "old");
    EXPECT_EQ(dir.names().size(), 2u);
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(dir.read("state"), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"state"}));
}

TEST(FileReplacement, AbandonedOrFailedWritingKeepsTheOldFile) {
    TempDirectory dir;
    dir.write("state", "old");
    {
        FileReplacement abandoned;
        ASSERT_TRUE(abandoned.open(dir.path("state")));
        ASSERT_TRUE(abandoned.stream().writeString("half of the new"));
    }
    EXPECT_EQ(dir.read("state"), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"state"}));

    FileReplacement failed;
    ASSERT_TRUE(failed.open(dir.path("state")));
    ASSERT_TRUE(failed.stream().writeString("new"));
    failed.stream().setError(EIO);  // as a write that the disk refused leaves it
    EXPECT_FALSE(failed.commit());
    EXPECT_EQ(failed.error(), EIO);
    EXPECT_EQ(dir.read("state"), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"state"}));
}

TEST(FileReplacement, FailedRenameRemovesTheTemporaryFile) {
    TempDirectory dir;
    // A file cannot be renamed over a directory that holds something.
    ASSERT_TRUE(createDirectory(dir.path("target")));
    dir.write("target/inner", "keep");
    EXPECT_FALSE(replaceFileAtomically(dir.path("target"), "new"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"target"}));
    EXPECT_EQ(dir.read("target/inner"), "keep");
}

TEST(FileReplacement, MissingDirectoryFailsWithTheSystemsCode) {
    TempDirectory dir;
    FileReplacement replacement;
    EXPECT_FALSE(replacement.open(dir.path("missing/file")));
    EXPECT_EQ(replacement.error(), platform::kErrorPathNotFound);
    EXPECT_FALSE(replacement.commit());
    EXPECT_FALSE(replaceFileAtomically(dir.path("missing/file"), "x"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelk
