// A proxy file can hold upstream passwords, so it is saved readable by its owner only.
// The mode bits are POSIX's; Windows restricts the file through its access list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "forwarding/proxy_manager.h"
#include "runtime/string_stream.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

TEST(ProxyManager, SavesAFileWithAPasswordReadableByItsOwnerOnly) {
    test::TempDirectory dir;
    dir.write("proxies.cfg", "name = a\r\ninclude = *\r\nproxy = alice:secret@p:1\r\n\r\n");
    ProxyManager manager{ProxyManager::Options{false}};
    ASSERT_TRUE(manager.loadMappings(dir.path("proxies.cfg")));
    ASSERT_TRUE(manager.saveMappings());
    struct stat info {};
    ASSERT_EQ(::stat(dir.path("proxies.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
}  // namespace zelk
