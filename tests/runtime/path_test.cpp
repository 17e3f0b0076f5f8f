#include "runtime/path.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Path, JoinPathPutsOneSeparatorBetweenDirectoryAndName) {
    struct Row {
        const char* directory;
        const char* name;
        const char* joined;
    };
    for (Row row :
         {Row{"", "a", "a"}, Row{"C:\\x\\", "a", "C:\\x\\a"}, Row{"C:\\x", "a", "C:\\x/a"},
          Row{"C:/x/", "a", "C:/x/a"}, Row{"/var/log", "zelk.log", "/var/log/zelk.log"},
          Row{"logs/", "zelk.log", "logs/zelk.log"}, Row{"/", "tmp", "/tmp"},
          Row{"dir", "", "dir/"}}) {
        SCOPED_TRACE(std::string(row.directory) + " + " + row.name);
        EXPECT_EQ(joinPath(row.directory, row.name), row.joined);
    }
}

TEST(Path, SplittingRecognisesBothSeparators) {
    struct Row {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
        const char* stripped;
    };
    for (Row row : {
             Row{"C:\\dir.d\\file", "C:\\dir.d\\", "file", "", "C:\\dir.d\\file"},
             Row{"file.tar.gz", "", "file.tar.gz", "gz", "file.tar"},
             Row{"/var/log/zelk.log", "/var/log/", "zelk.log", "log", "/var/log/zelk"},
             Row{"a/b\\c.txt", "a/b\\", "c.txt", "txt", "a/b\\c"},
             Row{"a\\b/c", "a\\b/", "c", "", "a\\b/c"},
             Row{"dir.d/", "dir.d/", "", "", "dir.d/"},
             Row{"archive.", "", "archive.", "", "archive"},
             Row{".hidden", "", ".hidden", "hidden", ""},
             Row{"", "", "", "", ""},
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(directoryOf(row.path), row.directory);
        EXPECT_EQ(fileNameOf(row.path), row.name);
        EXPECT_EQ(extensionOf(row.path), row.extension);
        EXPECT_EQ(stripExtension(row.path), row.stripped);
    }
}

TEST(Path, AbsolutePathsStartWithADriveOrASeparator) {
    struct Row {
        const char* path;
        bool absolute;
    };
    for (Row row :
         {Row{"D:logs", true}, Row{"C:\\logs", true}, Row{"\\logs", true}, Row{"/logs", true},
          Row{"logs", false}, Row{"logs/a:b", false}, Row{"l", false}, Row{"", false}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(isAbsolutePath(row.path), row.absolute);
    }
}

}  // namespace
}  // namespace zelk
