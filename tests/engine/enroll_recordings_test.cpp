/*
 * Follows enrolment recordings from a temporary folder to their final place. Takes are added,
 * Follow() tells what role each played for a model, and Commit() files those that belong to a
 * finished model under a user. The tests look only at the resulting files, which shows what is
 * kept, dropped, taken back or cleaned up at a start.
 */
#include "engine/enroll_recordings.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

// Four zeroed samples are enough, since the tests look at where files land and not at their sound.
// The array form of shared_ptr is needed for delete[].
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
  // Free speech is followed under "Default", whatever was said. The phrase without an entry in
  // textDirs completes a model too, but no file of it shows up below.
  recordings.Follow({{EnrolledTake::kCompletes, "hi"},
                     {EnrolledTake::kCompletes, "not mapped"},
                     {EnrolledTake::kCompletes, "Default"}});
  recordings.Commit("ann");
  // The commit for ann has used up the takes, so this one files nothing: bob ends up with just the
  // recording added after Clear().
  recordings.Commit("bob");
  ASSERT_TRUE(recordings.Clear());
  recordings.Add(Said("anything", TEXT_TYPE_TI));
  recordings.Follow({{EnrolledTake::kCompletes, "Default"}});
  recordings.Commit("bob");
  EXPECT_THAT(committed(), ElementsAre(MatchesRegex("ann/td/td1/[0-9]+\\.pcm"),
                                       MatchesRegex("ann/ti/[0-9]+\\.pcm"),
                                       MatchesRegex("bob/ti/[0-9]+\\.pcm")));

  EXPECT_TRUE(recordings.DeleteUser("ann"));
  // Deleting a user who has no recordings counts as success.
  EXPECT_TRUE(recordings.DeleteUser("nobody"));
  EXPECT_THAT(committed(), ElementsAre(MatchesRegex("bob/.*")));
}

// Each kind keeps the takes of its latest model; takes collected for no model yet, or taken back,
// are left out.
TEST(EnrollRecordingsTest, EachKindKeepsTheTakesOfItsModel) {
  const Testing::TempDir data;
  EnrollRecordings recordings(data.Path(), {.perUser = true, .textDirs = {{"hi", "td1"}}});
  using enum EnrolledTake::Role;
  // The phrase completes a model at its 2nd and 5th takes, so takes 3 to 5 are kept and the 6th
  // belongs to no model yet. Free speech completes one at its 1st and 4th, which keeps takes 2 to
  // 4. The two are interleaved to show that completing one kind does not cut off the other.
  const std::pair<TextType, EnrolledTake::Role> kTakes[] = {
      {TEXT_TYPE_TD, kCollected}, {TEXT_TYPE_TD, kCompletes}, {TEXT_TYPE_TI, kCompletes},
      {TEXT_TYPE_TD, kCollected}, {TEXT_TYPE_TI, kCollected}, {TEXT_TYPE_TD, kCollected},
      {TEXT_TYPE_TD, kCompletes}, {TEXT_TYPE_TI, kCollected}, {TEXT_TYPE_TI, kCompletes},
      {TEXT_TYPE_TD, kCollected}, {TEXT_TYPE_TI, kCollected}};
  for (const auto& [type, role] : kTakes) {
    recordings.Add(Said(type == TEXT_TYPE_TD ? "hi" : "anything", type));
    recordings.Follow({{role, type == TEXT_TYPE_TD ? "hi" : "Default"}});
  }
  // TakeBack() undoes whatever was added after this count, here the one take that follows.
  const size_t mark = recordings.Added();
  recordings.Add(Said("hi", TEXT_TYPE_TD));
  recordings.TakeBack(mark);
  recordings.Commit("ann");
  EXPECT_EQ(Testing::ListFiles(data / "zun/enroll/pcm/ann/td").size(), 3U);
  EXPECT_EQ(Testing::ListFiles(data / "zun/enroll/pcm/ann/ti").size(), 3U);
}

// Engines of one process share the temporary folder: one that starts removes what a crash or an
// engine that has ended left there, and spares what another is collecting.
TEST(EnrollRecordingsTest, AStartSparesOnlyWhatAnotherIsCollecting) {
  const Testing::TempDir data;
  const std::string temporary = data / "zun/enroll/tmp/pcm";
  // The optional lets the test end this engine at a chosen point, with reset() below.
  std::optional<EnrollRecordings> collecting(std::in_place, data.Path(),
                                             EnrollRecordings::Options{});
  collecting->Add(Said("hi", TEXT_TYPE_TD));
  const std::vector<std::string> collected = Testing::ListFiles(temporary);
  // Without a file here, the comparisons with collected would also hold for empty folders.
  ASSERT_EQ(collected.size(), 1U);
  Testing::WriteFile(temporary + "/20200101000000.pcm", "left by a crash");

  ASSERT_TRUE(EnrollRecordings(data.Path(), {}).Start());
  // The leftover is gone, while the take of the engine still collecting has stayed.
  EXPECT_EQ(Testing::ListFiles(temporary), collected);
  collecting->Follow({{EnrolledTake::kCompletes, "hi"}});
  collecting->Commit("");
  // Without perUser the take lies directly in the folder, under the name it had in the temporary
  // one.
  EXPECT_EQ(Testing::ListFiles(data / "zun/enroll/pcm"), collected);

  // Once the collecting engine is gone, the next start has nothing left to spare.
  collecting.reset();
  ASSERT_TRUE(EnrollRecordings(data.Path(), {}).Start());
  EXPECT_THAT(Testing::ListFiles(temporary), testing::IsEmpty());
}

}  // namespace
}  // namespace Tonmerk::Zun
