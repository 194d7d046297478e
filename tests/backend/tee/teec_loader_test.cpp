/*
 * Checks that the loader tries its paths in order, skips those that do not open and keeps the
 * table of functions it found.
 */
#include "backend/tee/teec_loader.h"

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "platform/device_path.h"
#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

TEST(TeecLoader, TakesTheFirstLibraryThatOpensAndLooksOnlyOnce) {
  const Testing::TempDir dir;
  Sim::TeeControl tee(dir.Path());
  testing::internal::CaptureStdout();
  // With no path left to try, the answer is null and a message.
  EXPECT_EQ(TeecLoader({dir / "absent.so"}).GetTeecApiSymbol(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetTeecApiSymbol: dlopen libteec failed\n");

  TeecLoader loader({dir / "absent.so", Platform::DevicePath("/system/lib64/libteec.zelkor.so")});
  const TeecApi* const api = loader.GetTeecApiSymbol();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->sendSecfileFn("", nullptr), TEEC_ERROR_NOT_SUPPORTED);
  // A new search would now fail on the hidden function, so the same pointer proves that none was
  // made.
  tee.HideSymbol("TEEC_OpenSession");
  EXPECT_EQ(loader.GetTeecApiSymbol(), api);
}

}  // namespace
}  // namespace Tonmerk::Zun
