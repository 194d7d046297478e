#include "engine/enroll_recordings.h"

#include <utility>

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
  recordings.Follow({{EnrolledTake::kCompletes, "hi"},
                     {EnrolledTake::kCompletes, "not mapped"},
                     {EnrolledTake::kCompletes, "Default"}});
  recordings.Commit("ann");
  recordings.Commit("bob");
  ASSERT_TRUE(recordings.Clear());
  recordings.Add(Said("anything", TEXT_TYPE_TI));
  recordings.Follow({{EnrolledTake::kCompletes, "Default"}});
  recordings.Commit("bob");
  EXPECT_THAT(committed(), ElementsAre(MatchesRegex("ann/td/td1/[0-9]+\\.pcm"),
                                       MatchesRegex("ann/ti/[0-9]+\\.pcm"),
                                       MatchesRegex("bob/ti/[0-9]+\\.pcm")));

  EXPECT_TRUE(recordings.DeleteUser("ann"));
  EXPECT_TRUE(recordings.DeleteUser("nobody"));
  EXPECT_THAT(committed(), ElementsAre(MatchesRegex("bob/.*")));
}

// Each kind keeps the takes of its latest model; takes collected for no model yet, or taken back,
// are left out.
TEST(EnrollRecordingsTest, EachKindKeepsTheTakesOfItsModel) {
  const Testing::TempDir data;
  EnrollRecordings recordings(data.Path(), {.perUser = true, .textDirs = {{"hi", "td1"}}});
  using enum EnrolledTake::Role;
  const std::pair<TextType, EnrolledTake::Role> kTakes[] = {
      {TEXT_TYPE_TD, kCollected}, {TEXT_TYPE_TD, kCompletes}, {TEXT_TYPE_TI, kCompletes},
      {TEXT_TYPE_TD, kCollected}, {TEXT_TYPE_TI, kCollected}, {TEXT_TYPE_TD, kCollected},
      {TEXT_TYPE_TD, kCompletes}, {TEXT_TYPE_TI, kCollected}, {TEXT_TYPE_TI, kCompletes},
      {TEXT_TYPE_TD, kCollected}, {TEXT_TYPE_TI, kCollected}};
  for (const auto& [type, role] : kTakes) {
    recordings.Add(Said(type == TEXT_TYPE_TD ? "hi" : "anything", type));
    recordings.Follow({{role, type == TEXT_TYPE_TD ? "hi" : "Default"}});
  }
  const size_t mark = recordings.Added();
  recordings.Add(Said("hi", TEXT_TYPE_TD));
  recordings.TakeBack(mark);
  recordings.Commit("ann");
  EXPECT_EQ(Testing::ListFiles(data / "zun/enroll/pcm/ann/td").size(), 3U);
  EXPECT_EQ(Testing::ListFiles(data / "zun/enroll/pcm/ann/ti").size(), 3U);
}

}  // namespace
}  // namespace Tonmerk::Zun
