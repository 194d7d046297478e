/*
 * Looks up the library's public names at run time and checks which file they come from, along with
 * the version call.
 */
#include <dlfcn.h>

#include <sstream>
#include <string>

#include <gmock/gmock.h>

#include "zun/bounds_checked.h"

namespace {

TEST(BoundsExports, EveryFunctionIsInLibzunUnderItsPlainName) {
  std::istringstream names(R"(
      GetZkRanvelVersion memcpy_s memmove_s memset_s wmemcpy_s wmemmove_s
      memcpy_sOptAsm memcpy_sOptTc memset_sOptAsm memset_sOptTc
      strcpy_s strncpy_s strcat_s strncat_s strtok_s strcpy_error strncpy_error
      wcscpy_s wcsncpy_s wcscat_s wcsncat_s wcstok_s
      SecVsnprintfImpl SecVswprintfImpl sprintf_s vsprintf_s snprintf_s vsnprintf_s
      snprintf_truncated_s vsnprintf_truncated_s swprintf_s vswprintf_s
      SecInputS SecInputSW SecClearDestBuf SecClearDestBufW gets_s
      sscanf_s vsscanf_s swscanf_s vswscanf_s scanf_s vscanf_s wscanf_s vwscanf_s
      fscanf_s vfscanf_s fwscanf_s vfwscanf_s)");
  for (std::string name; names >> name;) {
    Dl_info info{};
    // dladdr returns 0 for an address it cannot place, so a missing name stops here; the file name
    // then shows that the symbol is not another library's.
    ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, name.c_str()), &info), 0) << name;
    EXPECT_THAT(info.dli_fname, testing::HasSubstr("libzun.so")) << name;
  }
}

TEST(BoundsExports, Version) {
  uint16_t number = 0;
  EXPECT_STREQ(GetZkRanvelVersion(&number), "1.1.16");
  EXPECT_EQ(number, 1296);
  // The number is optional: a null pointer still gives the text.
  EXPECT_STREQ(GetZkRanvelVersion(nullptr), "1.1.16");
}

}  // namespace
