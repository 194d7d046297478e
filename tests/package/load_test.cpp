/*
 * Loads the library at run time and compares the entries of /proc/self/task, one per thread,
 * before and after.
 */
#include <dlfcn.h>

#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

namespace {

ptrdiff_t ThreadCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
}

TEST(Library, LoadsWithEverySymbolResolvedAndStartsNoThread) {
  // Were the library already loaded, the second dlopen would run no initialisers and the thread
  // count would prove nothing.
  ASSERT_EQ(dlopen(ZUN_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test began";
  const ptrdiff_t before = ThreadCount();
  ASSERT_NE(dlopen(ZUN_LIBRARY, RTLD_NOW), nullptr) << dlerror();
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
