/*
 * Installs the build into a prefix, builds the example programs against that copy alone and runs
 * them on synthetic speech. The two hosts share one data directory: minimal-host is given three
 * recordings to enrol and one attempt, and zun-host then verifies without enrolling. Its run
 * therefore has to come last.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/model_dir.h"
#include "support/programs.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

using testing::_;
using testing::FieldsAre;
using testing::StartsWith;

TEST(Package, TheExamplesBuildAndRunAgainstAnInstalledCopy) {
  // Not in a TempDir: tmpfs is often mounted so that no program runs from it.
  const std::string prefix = ZUN_BINARY_DIR "/tests/installed/prefix";
  const std::string build = ZUN_BINARY_DIR "/tests/installed/examples";
  // The order matters: leftovers of an earlier run go first, so that neither stale installed files
  // nor an old CMake cache can hide a fault in the install rules.
  const std::vector<std::string> steps[] = {
      {ZUN_CMAKE, "-E", "rm", "-rf", prefix, build},
      {ZUN_CMAKE, "--install", ZUN_BINARY_DIR, "--prefix", prefix},
      {ZUN_CMAKE, "-S", SourcePath("examples"), "-B", build, "-G", ZUN_GENERATOR,
       "-DCMAKE_PREFIX_PATH=" + prefix},
      {ZUN_CMAKE, "--build", build, "--target", "minimal-host", "zun-host"},
  };
  for (const auto& step : steps) ASSERT_THAT(RunProgram(step), FieldsAre(0, _, _));

  const ModelDir models;
  const TempDir dir;
  const auto file = [&](const std::string& name, const std::string& bytes) {
    WriteFile(dir / name, bytes);
    return dir / name;
  };
  // Takes 0 to 2 are by speaker 1 in either run; just the speaker of the attempt, take 5, varies.
  const auto runMinimalHost = [&](int speaker) {
    return RunProgram({build + "/minimal-host", models.Path(), dir.Path(),
                       file("0.pcm", RawPcm(Speak(1, 0, 0))), file("1.pcm", RawPcm(Speak(1, 0, 1))),
                       file("2.pcm", RawPcm(Speak(1, 0, 2))),
                       file("attempt.pcm", RawPcm(Speak(speaker, 0, 5)))});
  };
  EXPECT_THAT(runMinimalHost(1), FieldsAre(0, "accepted\n", _));
  EXPECT_THAT(runMinimalHost(3), FieldsAre(1, "rejected\n", _));
  EXPECT_THAT(RunProgram({build + "/zun-host", "--models", models.Path(), "--data", dir.Path(),
                          "verify", file("attempt.wav", Wav(Speak(1, 0, 6)))}),
              FieldsAre(0, StartsWith("accepted\n"), ""));
}

}  // namespace
}  // namespace Tonmerk::Testing
