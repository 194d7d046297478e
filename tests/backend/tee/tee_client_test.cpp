/*
 * Checks the exported TEEC functions while no library is loaded, after a failed load and after a
 * good one. They pass calls on through function pointers, and where a pointer is null they print a
 * message and return an error. The single test moves through these states in a fixed order, since
 * a successful load cannot be undone.
 */
#include "zun/tee_client.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/files.h"

// Defined in C, so it needs C linkage here or the linker would not find it.
extern "C" TEEC_Result UseSharedMemoryFromC();

namespace Tonmerk {
namespace {

// A check that fails inside calls prints to stdout too, and so also spoils the text that is
// compared.
std::string Printed(const std::function<void()>& calls) {
  testing::internal::CaptureStdout();
  calls();
  return testing::internal::GetCapturedStdout();
}

// The expected text below lists the messages in the order of these calls, so the two must change
// together.
void CallWhatDoesNotLoad() {
  TEEC_FinalizeContext(nullptr);
  EXPECT_EQ(TEEC_OpenSession(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
            TEEC_ERROR_GENERIC);
  TEEC_CloseSession(nullptr);
  EXPECT_EQ(TEEC_InvokeCommand(nullptr, 0, nullptr, nullptr), TEEC_ERROR_GENERIC);
  EXPECT_EQ(TEEC_RegisterSharedMemory(nullptr, nullptr), TEEC_ERROR_GENERIC);
  EXPECT_EQ(TEEC_AllocateSharedMemory(nullptr, nullptr), TEEC_ERROR_GENERIC);
  TEEC_ReleaseSharedMemory(nullptr);
  TEEC_RequestCancellation(nullptr);
  EXPECT_EQ(TEEC_SendSecfile(nullptr, nullptr), TEEC_ERROR_GENERIC);
}

// One test, because a process loads the library only once.
TEST(TeeClient, ForwardsNothingUntilACompleteLibraryHasLoaded) {
  const Testing::TempDir dir;
  Sim::TeeControl tee(dir.Path());

  // One missing function is enough to reject the library as a whole, and the C host gets the error
  // from its first call.
  tee.HideSymbol("TEEC_RequestCancellation");
  EXPECT_EQ(Printed([] { EXPECT_EQ(UseSharedMemoryFromC(), TEEC_ERROR_GENERIC); }),
            "GetTeecApiSymbol: get symbol TEEC_RequestCancellation failed\n"
            "TEEC_InitializeContext: get teec api symbol failed!\n");
  tee.Heal();
  // The library is complete again, but none of these calls tries to load it.
  EXPECT_EQ(Printed(CallWhatDoesNotLoad),
            "TEEC_FinalizeContext: finalizeContextFn is null!\n"
            "TEEC_OpenSession: openSessionFn is null!\n"
            "TEEC_CloseSession: closeSessionFn is null!\n"
            "TEEC_InvokeCommand: invokeCommandFn is null!\n"
            "TEEC_RegisterSharedMemory: registerSharedMemoryFn is null!\n"
            "TEEC_AllocateSharedMemory: allocateSharedMemoryFn is null!\n"
            "TEEC_ReleaseSharedMemory: releaseSharedMemoryFn is null!\n"
            "TEEC_RequestCancellation: requestCancellationFn is null!\n"
            "TEEC_SendSecfile: sendSecfileFn is null!\n");

  // TEEC_SendSecfile is optional: without it the library still loads, and only that call goes on
  // failing.
  tee.HideSymbol("TEEC_SendSecfile");
  EXPECT_EQ(TEEC_GetTEEVersion(), 1U);
  EXPECT_EQ(UseSharedMemoryFromC(), TEEC_SUCCESS);
  EXPECT_EQ(tee.LiveObjects(), 0);
  EXPECT_EQ(Printed([] { EXPECT_EQ(TEEC_SendSecfile("", nullptr), TEEC_ERROR_GENERIC); }),
            "TEEC_SendSecfile: sendSecfileFn is null!\n");
}

}  // namespace
}  // namespace Tonmerk
