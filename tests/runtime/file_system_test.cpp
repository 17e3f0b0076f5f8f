#include "runtime/file_system.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "runtime/file_stream.h"
#include "runtime/path.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

TEST(FileSystem, FileExistsOnlyForThingsThatAreNotDirectories) {
    TempDirectory dir;
    dir.write("file", "x");
    EXPECT_TRUE(fileExists(dir.path("file")));
    EXPECT_FALSE(fileExists(dir.root()));
    EXPECT_FALSE(fileExists(dir.path("missing")));
    EXPECT_TRUE(directoryExists(dir.root()));
    EXPECT_FALSE(directoryExists(dir.path("file")));
    EXPECT_FALSE(directoryExists(dir.path("missing")));
}

TEST(FileSystem, LastWriteTimeIsNowForANewFileAndUnknownForAMissingOne) {
    TempDirectory dir;
    dir.write("file", "x");
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(lastWriteTime(dir.path("file"))), static_cast<double>(now),
                5.0);
    EXPECT_EQ(lastWriteTime(dir.path("missing")), -1);
}

TEST(FileSystem, LastModifiedIsTheLocalWriteTimeOrEmptyForAMissingFile) {
    TempDirectory dir;
    dir.write("file", "x");
    EXPECT_EQ(lastModified(dir.path("file")), fromEpochSeconds(lastWriteTime(dir.path("file"))));
    EXPECT_FALSE(lastModified(dir.path("file")).isEmpty());
    EXPECT_TRUE(lastModified(dir.path("missing")).isEmpty());
}

TEST(FileSystem, MoveFileRefusesToReplaceAnExistingFile) {
    TempDirectory dir;
    dir.write("from", "new");
    dir.write("to", "old");
    EXPECT_FALSE(moveFile(dir.path("from"), dir.path("to")));
    EXPECT_EQ(dir.read("from"), "new");
    EXPECT_EQ(dir.read("to"), "old");
}

TEST(FileSystem, MoveFileGivesAFileOrDirectoryAFreeName) {
    TempDirectory dir;
    dir.write("from", "content");
    EXPECT_TRUE(moveFile(dir.path("from"), dir.path("to")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"to"}));
    EXPECT_EQ(dir.read("to"), "content");

    ASSERT_TRUE(createDirectory(dir.path("sub")));
    dir.write("sub/inner", "i");
    EXPECT_TRUE(moveFile(dir.path("sub"), dir.path("moved")));
    EXPECT_EQ(dir.read("moved/inner"), "i");
    EXPECT_FALSE(moveFile(dir.path("missing"), dir.path("other")));
}

TEST(FileSystem, MoveFileAcrossFileSystemsCopiesAndStillRefusesToReplace) {
    // /dev/shm is a memory file system on most Linux machines, /tmp usually is not.
    const std::string shm = "/dev/shm";
    if (!directoryExists(shm)) GTEST_SKIP() << "no " << shm;
    TempDirectory dir;
    dir.write("from", "across");
    const std::string target = joinPath(shm, fileNameOf(tempFileName()));
    ASSERT_TRUE(moveFile(dir.path("from"), target));
    EXPECT_FALSE(fileExists(dir.path("from")));
    FileStream moved;
    ASSERT_TRUE(moved.open(target, FileStream::kReadExisting));
    std::string content;
    EXPECT_TRUE(readAll(moved, content));
    EXPECT_EQ(content, "across");

    dir.write("again", "second");
    EXPECT_FALSE(moveFile(dir.path("again"), target));
    EXPECT_EQ(dir.read("again"), "second");
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
}

TEST(FileSystem, DeleteFileRemovesFilesButNotDirectories) {
    TempDirectory dir;
    dir.write("file", "x");
    ASSERT_TRUE(createDirectory(dir.path("sub")));
    EXPECT_TRUE(deleteFile(dir.path("file")));
    EXPECT_FALSE(deleteFile(dir.path("file")));
    EXPECT_FALSE(deleteFile(dir.path("sub")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"sub"}));
}

TEST(FileSystem, CreateDirectoryMakesOneLevelOnly) {
    TempDirectory dir;
    EXPECT_FALSE(createDirectory(dir.path("a/b")));
    EXPECT_TRUE(createDirectory(dir.path("a")));
    EXPECT_FALSE(createDirectory(dir.path("a")));
    EXPECT_TRUE(createDirectory(dir.path("a/b")));
    EXPECT_TRUE(directoryExists(dir.path("a/b")));
}

TEST(FileSystem, CurrentDirectoryFollowsSetCurrentDirectory) {
    TempDirectory dir;
    const std::string before = currentDirectory();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(setCurrentDirectory(dir.root()));
    EXPECT_EQ(std::filesystem::canonical(currentDirectory()),
              std::filesystem::canonical(dir.root()));
    EXPECT_TRUE(setCurrentDirectory(before));
    EXPECT_FALSE(setCurrentDirectory(dir.path("missing")));
    EXPECT_EQ(currentDirectory(), before);
}

TEST(FileSystem, ProcessPlacesAreKnown) {
    // Windows programs end in ".exe".
    const std::string program = fileNameOf(modulePath());
    EXPECT_TRUE(program == "runtime_tests" || program == "runtime_tests.exe") << program;
    EXPECT_TRUE(isAbsolutePath(modulePath()));
    const std::string temp = tempDirectory();
    EXPECT_TRUE(isPathSeparator(temp.back()));
    EXPECT_TRUE(directoryExists(temp));
    EXPECT_EQ(processIdText().find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(threadIdText().find_first_not_of("0123456789"), std::string::npos);
}

TEST(FileSystem, TempFileNamesAreFreshAndDistinctAcrossThreads) {
    const std::string prefix = "P" + processIdText() + "T" + threadIdText() + "C";
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string name = tempFileName();
        EXPECT_EQ(directoryOf(name), tempDirectory());
        EXPECT_EQ(fileNameOf(name).rfind(prefix, 0), 0u) << name;
        EXPECT_FALSE(fileExists(name));
        names.insert(name);
    }
    std::set<std::string> other;
    std::thread worker([&other] {
        for (int i = 0; i < 200; ++i) other.insert(tempFileName());
    });
    worker.join();
    names.insert(other.begin(), other.end());
    EXPECT_EQ(names.size(), 400u);
}

}  // namespace
}  // namespace zelk
