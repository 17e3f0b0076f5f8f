#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/process_info.h"

namespace zelk::platform {
namespace {

TEST(PlatformFiles, RestrictedFileIsReadableAndWritableByItsOwnerOnly) {
    std::string path =
        temporaryDirectory() + "/zelk-files-test-" + std::to_string(processId()) + ".tmp";
    Handle handle = openFile(path, {true, true, false, FileCreation::kCreateAlways});
    ASSERT_NE(handle, kInvalidHandle);
    EXPECT_TRUE(restrictToOwner(handle));
    EXPECT_EQ(writeHandle(handle, "secret", 6), 6);
    EXPECT_TRUE(closeFile(handle));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(removeFile(path));
}

}  // namespace
}  // namespace zelk::platform
