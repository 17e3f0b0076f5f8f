// What users typed into forms is theirs alone: the saved cache is readable by its owner
// only. The mode bits are POSIX's; Windows restricts the file through its access list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "filters/form_cache.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

TEST(FormCache, SavesIntoAFileOnlyItsOwnerReads) {
    test::TempDirectory dir;
    const std::string path = dir.path("formcache");
    const Url page("http://www.example.com/login");
    FormCache& cache = FormCache::instance();
    cache.setCacheFile(path);
    cache.registerField("alice", page, "login");
    cache.learnValue("alice", page, "login", "alice");
    cache.setCacheFile({});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zelk
