#include "runtime/file_stream.h"

#include <gtest/gtest.h>

#include "platform/process_info.h"
#include "runtime/file_system.h"
#include "runtime/path.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

std::string readThrough(FileStream& stream) {
    std::string text;
    EXPECT_TRUE(readAll(stream, text));
    return text;
}

TEST(FileStream, OpeningAMissingFileFailsWithTheSystemsCodeAndText) {
    TempDirectory dir;
    FileStream stream;
    EXPECT_FALSE(stream.open(dir.path("missing"), FileStream::kReadExisting));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.error(), platform::kErrorNotFound);
    EXPECT_FALSE(stream.lastErrorText().empty());
    EXPECT_NE(stream.lastErrorText(), "Unknown error");
    char c;
    EXPECT_EQ(stream.read(&c, 1), 0);
    EXPECT_EQ(stream.write("x", 1), 0);
    EXPECT_FALSE(fileExists(dir.path("missing")));
}

TEST(FileStream, CreationFieldDecidesWhatHappensToMissingAndExistingFiles) {
    struct Row {
        int creation;
        bool opensMissing;  // and creates it
        bool opensExisting;
        bool emptiesExisting;
    };
    for (Row row :
         {Row{0, false, true, false}, Row{8, true, true, false}, Row{16, true, false, false},
          Row{24, true, false, false}, Row{32, false, true, true}, Row{40, true, true, true},
          Row{48, true, false, false}, Row{56, true, false, false}}) {
        SCOPED_TRACE(row.creation);
        TempDirectory dir;
        dir.write("existing", "old");
        int flags = FileStream::kRead | FileStream::kWrite | row.creation;

        FileStream missing;
        EXPECT_EQ(missing.open(dir.path("missing"), flags), row.opensMissing);
        EXPECT_EQ(fileExists(dir.path("missing")), row.opensMissing);

        FileStream existing;
        EXPECT_EQ(existing.open(dir.path("existing"), flags), row.opensExisting);
        if (!row.opensExisting) {
            EXPECT_EQ(existing.error(), platform::kErrorExists);
        }
        existing.close();
        EXPECT_EQ(dir.read("existing"), row.emptiesExisting ? "" : "old");
    }
}

TEST(FileStream, AppendingStreamsBothWriteAtTheEndOfTheFile) {
    TempDirectory dir;
    const std::string log = dir.path("zelk.log");
    FileStream first;
    FileStream second;
    ASSERT_TRUE(first.open(log, FileStream::kAppendLog));
    ASSERT_TRUE(second.open(log, FileStream::kAppendLog));
    EXPECT_TRUE(first.writeLine("one"));
    EXPECT_TRUE(second.writeLine("two"));
    first.seek(0, Stream::kBegin);
    EXPECT_TRUE(first.writeLine("three"));
    EXPECT_EQ(dir.read("zelk.log"), "one\r\ntwo\r\nthree\r\n");

    first.close();
    ASSERT_TRUE(first.open(log, FileStream::kAppendLog));
    EXPECT_TRUE(first.writeString("four"));
    EXPECT_EQ(dir.read("zelk.log"), "one\r\ntwo\r\nthree\r\nfour");
}

TEST(FileStream, WriteTruncateEmptiesAnExistingFile) {
    TempDirectory dir;
    dir.write("saved", "a much longer old content");
    FileStream stream;
    ASSERT_TRUE(stream.open(dir.path("saved"), FileStream::kWriteTruncate));
    EXPECT_TRUE(stream.writeString("new"));
    stream.close();
    EXPECT_EQ(dir.read("saved"), "new");
}

TEST(FileStream, AccessBitsDecideBetweenReadingAndWriting) {
    TempDirectory dir;
    dir.write("file", "content");
    struct Row {
        int flags;
        bool reads;
        bool writes;
    };
    for (Row row : {Row{0, true, false}, Row{FileStream::kRead, true, false},
                    Row{FileStream::kWrite, false, true},
                    Row{FileStream::kRead | FileStream::kWrite, true, true}}) {
        SCOPED_TRACE(row.flags);
        FileStream stream;
        ASSERT_TRUE(stream.open(dir.path("file"), row.flags));
        char c = 0;
        EXPECT_EQ(stream.read(&c, 1), row.reads ? 1 : 0);
        EXPECT_EQ(stream.error() == 0, row.reads);
        EXPECT_EQ(stream.write("C", 1), row.writes ? 1 : 0);
        EXPECT_EQ(stream.error() == 0, row.writes);
    }
    // Only the writing rows changed the file, each at the position it had reached.
    EXPECT_EQ(dir.read("file"), "CCntent");
}

TEST(FileStream, SeekAndSizeFollowTheFile) {
    TempDirectory dir;
    FileStream stream;
    ASSERT_TRUE(stream.open(dir.path("data"), FileStream::kRead | FileStream::kWriteTruncate));
    ASSERT_TRUE(stream.writeString("0123456789"));
    EXPECT_EQ(stream.size(), 10);
    EXPECT_EQ(stream.tell(), 10);
    EXPECT_EQ(stream.seek(2, Stream::kBegin), 2);
    EXPECT_EQ(stream.seek(3, Stream::kCurrent), 5);
    EXPECT_EQ(stream.seek(-1, Stream::kEnd), 9);
    char c = 0;
    EXPECT_EQ(stream.read(&c, 1), 1);
    EXPECT_EQ(c, '9');
    EXPECT_TRUE(stream.unget());
    EXPECT_EQ(stream.read(&c, 1), 1);
    EXPECT_EQ(c, '9');
    EXPECT_EQ(stream.read(&c, 1), 0);
    EXPECT_EQ(stream.error(), 0);
    EXPECT_EQ(stream.seek(20, Stream::kBegin), 20);
    EXPECT_TRUE(stream.writeString("!"));
    EXPECT_EQ(stream.size(), 21);
}

TEST(FileStream, ReadsBackWhatWasWritten) {
    TempDirectory dir;
    std::string content;
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i * 7));
    {
        FileStream out;
        ASSERT_TRUE(out.open(dir.path("binary"), FileStream::kWriteTruncate));
        ASSERT_TRUE(out.writeAll(content.data(), static_cast<int>(content.size())));
    }
    FileStream in;
    ASSERT_TRUE(in.open(dir.path("binary"), FileStream::kReadExisting));
    EXPECT_EQ(readThrough(in), content);
}

TEST(FileStream, TemporaryFileIsDeletedWhenTheStreamCloses) {
    TempDirectory dir;
    const std::string name = dir.path("scratch");
    {
        FileStream stream;
        ASSERT_TRUE(stream.open(name, FileStream::kWriteTruncate | FileStream::kTemporary));
        EXPECT_TRUE(fileExists(name));
    }
    EXPECT_FALSE(fileExists(name));

    FileStream unnamed;
    ASSERT_TRUE(unnamed.open("", FileStream::kWriteTruncate | FileStream::kTemporary));
    const std::string chosen = unnamed.name();
    EXPECT_EQ(directoryOf(chosen), tempDirectory());
    EXPECT_TRUE(fileExists(chosen));
    unnamed.close();
    EXPECT_FALSE(fileExists(chosen));
    EXPECT_EQ(unnamed.name(), "");
}

TEST(FileStream, FailedTemporaryOpenLeavesTheExistingFileAlone) {
    TempDirectory dir;
    dir.write("taken", "keep");
    FileStream stream;
    EXPECT_FALSE(stream.open(dir.path("taken"),
                             FileStream::kWrite | FileStream::kCreateNew | FileStream::kTemporary));
    stream.close();
    EXPECT_EQ(dir.read("taken"), "keep");
}

TEST(FileStream, DirectoryIsNotAFile) {
    TempDirectory dir;
    FileStream stream;
    EXPECT_FALSE(stream.open(dir.root(), FileStream::kReadExisting));
    EXPECT_NE(stream.error(), 0);
}

TEST(FileStream, OpeningAgainClosesTheFirstFile) {
    TempDirectory dir;
    FileStream stream;
    ASSERT_TRUE(
        stream.open(dir.path("first"), FileStream::kWriteTruncate | FileStream::kTemporary));
    ASSERT_TRUE(stream.open(dir.path("second"), FileStream::kWriteTruncate));
    EXPECT_FALSE(fileExists(dir.path("first")));
    EXPECT_EQ(stream.name(), dir.path("second"));
}

}  // namespace
}  // namespace zelk
