#include "runtime/log_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/gzip_file.h"
#include "support/runtime/compression.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

std::string generationText(int n) { return "lines of generation " + std::to_string(n) + "\r\n"; }

// Gives dir the compressed generations 0 to 9 of "app.log", each holding its own number.
void writeAllGenerations(const TempDirectory& dir) {
    for (int n = 0; n < kLogGenerations; ++n) {
        dir.write("plain", generationText(n));
        ASSERT_TRUE(compressFile(dir.path("plain"), logGenerationPath(dir.path("app.log"), n)));
    }
    deleteFile(dir.path("plain"));
}

TEST(RotateLogFile, NamesGenerationsWithTheirNumberBeforeGz) {
    EXPECT_EQ(logGenerationPath("logs/zelk.log", 0), "logs/zelk.log.0.gz");
    EXPECT_EQ(logGenerationPath("logs/zelk.log", 9), "logs/zelk.log.9.gz");
}

TEST(RotateLogFile, DropsTheOldestGenerationShiftsTheOthersAndCompressesTheFileIntoTheNewest) {
    TempDirectory dir;
    writeAllGenerations(dir);
    dir.write("app.log", "current lines\r\n");

    ASSERT_TRUE(rotateLogFile(dir.path("app.log")));

    std::vector<std::string> expectedNames;
    for (int n = 0; n < kLogGenerations; ++n)
        expectedNames.push_back("app.log." + std::to_string(n) + ".gz");
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(dir.names(), expectedNames);
    std::string text;
    ASSERT_TRUE(test::readGzipFile(logGenerationPath(dir.path("app.log"), 0), text));
    EXPECT_EQ(text, "current lines\r\n");
    for (int n = 1; n < kLogGenerations; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(test::readGzipFile(logGenerationPath(dir.path("app.log"), n), text));
        EXPECT_EQ(text, generationText(n - 1));
    }
}

TEST(RotateLogFile, ChangesNothingWhenTheLogFileIsMissing) {
    TempDirectory dir;
    writeAllGenerations(dir);
    EXPECT_FALSE(rotateLogFile(dir.path("app.log")));
    std::string text;
    ASSERT_TRUE(test::readGzipFile(logGenerationPath(dir.path("app.log"), 0), text));
    EXPECT_EQ(text, generationText(0));
    EXPECT_FALSE(fileExists(logGenerationPath(dir.path("app.log"), 10)));
}

TEST(RotateLogFile, ReplacesATemporaryFileLeftByAnEarlierFailedRotation) {
    TempDirectory dir;
    dir.write("app.log.temp", "left over");
    dir.write("app.log", "current");
    ASSERT_TRUE(rotateLogFile(dir.path("app.log")));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"app.log.0.gz"});
    std::string text;
    ASSERT_TRUE(test::readGzipFile(dir.path("app.log.0.gz"), text));
    EXPECT_EQ(text, "current");
}

}  // namespace
}  // namespace zelk
