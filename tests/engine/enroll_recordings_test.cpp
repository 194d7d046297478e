#include "engine/enroll_recordings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

PcmBufferInfo Said(const std::string& text, TextType type) {
  return {.pcm = std::shared_ptr<int16_t[]>(new int16_t[4]()),
          .sampleCount = 4,
          .text = text,
          .textType = type};
}

TEST(EnrollRecordingsTest, EachUserHasAFolderForEveryPhraseAndOneForFreeSpeech) {
  const Testing::TempDir data;
  const auto committed = [&] { return Testing::ListFiles(data / "zun/enroll/pcm"); };
  EnrollRecordings recordings(data.Path(), {.perUser = true, .textDirs = {{"hi", "td1"}}});

  recordings.Add(Said("hi", TEXT_TYPE_TD));
  recordings.Add(Said("not mapped", TEXT_TYPE_TD));
  recordings.Add(Said("anything", TEXT_TYPE_TI));
  recordings.Commit("ann");
  recordings.Commit("bob");
  ASSERT_TRUE(recordings.Clear());
  recordings.Add(Said("anything", TEXT_TYPE_TI));
  recordings.Commit("bob");
  EXPECT_THAT(committed(), ElementsAre(MatchesRegex("ann/td/td1/[0-9]+\\.pcm"),
                                       MatchesRegex("ann/ti/[0-9]+\\.pcm"),
                                       MatchesRegex("bob/ti/[0-9]+\\.pcm")));

  EXPECT_TRUE(recordings.DeleteUser("ann"));
  EXPECT_TRUE(recordings.DeleteUser("nobody"));
  EXPECT_THAT(committed(), ElementsAre(MatchesRegex("bob/.*")));
}

}  // namespace
}  // namespace Tonmerk::Zun
