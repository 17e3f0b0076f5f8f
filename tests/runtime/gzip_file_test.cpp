#include "runtime/gzip_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "runtime/file_system.h"
#include "support/runtime/compression.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

std::string logLikeText(size_t size) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) {
        text += "2024-03-01  6:05:0" + std::to_string(random() % 10) + " 4711 request " +
                std::to_string(random()) + "\r\n";
    }
    text.resize(size);
    return text;
}

TEST(CompressFile, WritesAGzipFileThatGzipAcceptsAndThatDecompressesToTheSource) {
    TempDirectory dir;
    // Empty, one byte, exactly one block, just over one block, and many blocks.
    for (size_t size : {0u, 1u, 4096u, 4097u, 300000u}) {
        SCOPED_TRACE(size);
        const std::string text = logLikeText(size);
        dir.write("source", text);
        ASSERT_TRUE(compressFile(dir.path("source"), dir.path("source.gz")));
        EXPECT_EQ(std::system(("gzip -t '" + dir.path("source.gz") + "'").c_str()), 0);
        std::string restored;
        ASSERT_TRUE(test::readGzipFile(dir.path("source.gz"), restored));
        EXPECT_EQ(restored, text);
    }
}

TEST(CompressFile, FailsWithoutCreatingTheDestinationWhenTheSourceIsMissing) {
    TempDirectory dir;
    EXPECT_FALSE(compressFile(dir.path("missing"), dir.path("missing.gz")));
    EXPECT_FALSE(fileExists(dir.path("missing.gz")));
}

TEST(CompressFile, FailsWhenTheDestinationCannotBeCreated) {
    TempDirectory dir;
    dir.write("source", "text");
    EXPECT_FALSE(compressFile(dir.path("source"), dir.path("no-such-directory/source.gz")));
    EXPECT_EQ(dir.read("source"), "text");
}

}  // namespace
}  // namespace zelk
