// Enrolling, committing and verifying one speaker, with the GMM scorer.
#include <ctime>
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/faulty_file_system.h"
#include "support/host.h"
#include "support/key_store_listener.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;

constexpr int kOwner = 2;
constexpr int kOther = 4;
constexpr int kWoman = 3;

constexpr char kEnrolledModel[] = "enroll/ghmm/enroll_model.pb";
constexpr char kLearnedModel[] = "autolearn/ghmm/model/learn_model.pb";

const ConfigOverrides kInSafeZone = {{"EngineConfig.AlgModelInSafeZone", "true"}};
// A learned model that is on disk accepts alongside the enrolled one.
const ConfigOverrides kUsesLearnedModels = {
    {"AutoLearnerConfig.Gmm", R"({"SupportTexts": ["Default"], "ScoreStrategy": 1})"}};

// Take 5 is none of the takes 0 to 2 that enrolment records, so a pass means the voice was
// recognised, not that a stored utterance was played back.
bool Accepts(Host& host, int speaker) { return host.Verify(Utterance(speaker, 5)).accepted; }

// The verdict is dropped on purpose: Verify runs only so that the statistic read afterwards
// belongs to this utterance, with its own flags and speaker.
float ThresholdFor(Host& host, const Buffer& utterance) {
  host.Verify(utterance);
  return host.Statistic(0, "EnrollModelThreshold").value();
}

// Restart serves a host that has never been initialised as well as a running one. A failing ASSERT
// leaves only this helper, not the test that called it, so the test goes on to its own checks.
void Start(Host& host, int speaker = kOwner) {
  ASSERT_EQ(host.Restart(), 0);
  ASSERT_EQ(host.EnrollSpeaker(speaker).firstArg, 0);
}

// As Start, as if a model had been learned since.
void StartWithLearnedModel(Host& host) {
  // The learned model is a copy of the enrolled one, so it accepts the same speaker. It is written
  // behind the engine's back, hence the second restart to load it.
  Start(host);
  WriteFile(host.Stored(kLearnedModel), ReadFile(host.Stored(kEnrolledModel)));
  ASSERT_EQ(host.Restart(), 0);
}

// Moves the enrolment to `time`, in seconds since the epoch, and keeps the other members of the
// history. The file is edited between ReplaceEngine and Init, so that the new engine reads the
// changed value when it starts.
void SetEnrollTime(Host& host, int64_t time) {
  host.ReplaceEngine();
  Json::Value history = host.History();
  history["EnrollTime"] = time;
  WriteFile(host.Stored("zun_history_info.dat"), history.toStyledString());
  ASSERT_EQ(host.Init(), 0);
}

// The committed recordings, and what they are after an enrolment of `speaker`.
std::multiset<std::string> Recordings(const Host& host) {
  // A multiset compares contents whatever the files are called and however they are ordered, yet
  // still notices a recording that is stored twice or missing.
  std::multiset<std::string> contents;
  for (const std::string& name : ListFiles(host.Stored("enroll/pcm"))) {
    contents.insert(ReadFile(host.Stored("enroll/pcm/" + name)));
  }
  return contents;
}

std::multiset<std::string> TakesOf(int speaker) {
  std::multiset<std::string> contents;
  for (int take = 0; take < 3; ++take) {
    // The raw bytes of the samples, which is what an unencrypted recording holds on disk; the
    // length is in bytes, hence the factor.
    const std::vector<int16_t> pcm = Speak(speaker, 0, take);
    contents.emplace(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(int16_t));
  }
  return contents;
}

TEST(GmmTest, OnlyTheOwnerPassesAcrossARestartAndTheTrustedApplicationScoresAlike) {
  const TempDir store;
  const Sim::TeeControl tee(store.Path());
  Host local;
  Host trusted(kInSafeZone);
  for (Host* host : {&local, &trusted}) {
    ASSERT_EQ(host->Init(), 0);
    EXPECT_FALSE(Accepts(*host, kOwner));
    ASSERT_EQ(host->EnrollSpeaker(kOwner).firstArg, 0);
    EXPECT_TRUE(Accepts(*host, kOwner));
    ASSERT_EQ(host->Restart(), 0);
  }
  // Both hosts enrolled, but only one model arrived here: the local host keeps its model as a
  // file, and the trusted one must leave none on disk.
  EXPECT_EQ(tee.Models().size(), 1U);
  EXPECT_FALSE(fs::exists(trusted.Stored(kEnrolledModel)));

  for (int speaker = 0; speaker < 6; ++speaker) {
    SCOPED_TRACE(speaker);
    EXPECT_EQ(Accepts(local, speaker), speaker == kOwner);
    EXPECT_EQ(Accepts(trusted, speaker), speaker == kOwner);
    EXPECT_NEAR(trusted.Statistic(0, "EnrollModelScore").value(),
                local.Statistic(0, "EnrollModelScore").value(), 0.011);
  }
}

TEST(GmmTest, AFailingTrustedApplicationNeitherAcceptsNorCommits) {
  const TempDir store;
  Sim::TeeControl tee(store.Path());
  Host host(kInSafeZone);
  Start(host);
  // The failure begins only after Start, so the owner's model is already in place. The enrolment
  // that fails below must leave it usable, which the checks after Heal show without a restart.
  tee.Fail(Sim::TeeCall::kCommand);
  EXPECT_FALSE(Accepts(host, kOwner));
  EXPECT_NE(host.EnrollSpeaker(kOther).firstArg, 0);
  tee.Heal();
  EXPECT_TRUE(Accepts(host, kOwner));
  EXPECT_FALSE(Accepts(host, kOther));
}

TEST(GmmTest, LearnedModelsThatTheTrustedApplicationKeptAreRemovedAtTheNextInit) {
  const TempDir store;
  Sim::TeeControl tee(store.Path());
  Host host(kInSafeZone);
  // A directory that holds a speaker's models in the application, as the next speaker replaces.
  ASSERT_EQ(host.Restart(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOther).firstArg, 0);
  tee.Fail(Sim::TeeCall::kRemove);
  ASSERT_EQ(host.Restart(), 0);
  // Nor does it say whether it holds any, once the commit has read its model back.
  tee.FailNth(Sim::TeeCall::kLoad, 2);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  tee.Heal();
  // Counted after the healing, so that the removals that failed before are part of the base and
  // only those made by the restarts below add to it.
  const int removals = tee.Count(Sim::TeeCall::kRemove);
  // The first restart makes the two outstanding removals and the second makes none, so both rounds
  // expect the same total.
  for (int restart = 0; restart < 2; ++restart) {
    ASSERT_EQ(host.Restart(), 0);
    // The learned GMM, and the enrolled x-vector that the x-vector scorer would take.
    EXPECT_EQ(tee.Count(Sim::TeeCall::kRemove), removals + 2);
  }
  EXPECT_TRUE(Accepts(host, kOwner));
}

TEST(CommitTest, AFirstEnrolmentLeavesNothingOfThePreviousSpeaker) {
  Host host(kUsesLearnedModels);
  host.Info().area = "north";
  // The area's file is a copy of the host's configuration, so choosing an area brings in no
  // settings of its own.
  WriteFile(host.Models().Path() + "north/zun_domainDict_03.dat",
            ReadFile(host.Models().ConfigPath()));
  StartWithLearnedModel(host);
  ASSERT_TRUE(Accepts(host, kOwner));
  ASSERT_EQ(host.EnrollSpeaker(kOther).firstArg, 0);

  const Json::Value history = host.History();
  // The match is exact: a member left over from the previous speaker's history fails the test just
  // as a missing one does.
  EXPECT_THAT(history.getMemberNames(),
              testing::UnorderedElementsAre("EnrollTime", "UPDATA_MODEL_TIME",
                                            "XvectorEnrollResult", "engInfo"));
  EXPECT_NEAR(history["EnrollTime"].asDouble(), std::time(nullptr), 600);
  EXPECT_EQ(history["engInfo"]["set_area"], "north");
  EXPECT_THAT(ListFiles(host.Stored("autolearn")), IsEmpty());
  EXPECT_TRUE(Recordings(host) == TakesOf(kOther));
  // With kUsesLearnedModels a learned model accepts by itself, so the owner would still pass here
  // if the commit had replaced only the enrolled model.
  EXPECT_FALSE(Accepts(host, kOwner));
  EXPECT_TRUE(Accepts(host, kOther));
}

TEST(CommitTest, OnlyTheUtterancesOfTheLatestWholeModelAreCommitted) {
  Host host;
  Start(host);
  // Three takes complete a model, so the second loop starts another one. Of the six utterances
  // given before the single commit, only the last three may be stored.
  for (int take = 0; take < 3; ++take) ASSERT_EQ(host.Enroll(Utterance(kWoman, take)), 0);
  for (int take = 0; take < 3; ++take) ASSERT_EQ(host.Enroll(Utterance(kOther, take)), 0);
  ASSERT_EQ(host.Commit().firstArg, 0);
  EXPECT_TRUE(Accepts(host, kOther));
  EXPECT_TRUE(Recordings(host) == TakesOf(kOther));
  EXPECT_EQ(ListFiles(host.Stored("enroll/tmp")).size(), 3U);
}

TEST(CommitTest, AReEnrolmentKeepsWhatWasLearnedAndDropsLegacyModels) {
  Host host(kUsesLearnedModels);
  StartWithLearnedModel(host);
  // A time far in the past can't be confused with the moment of the new enrolment, so finding 1000
  // afterwards proves that the value was kept.
  SetEnrollTime(host, 1000);
  const std::string legacy = host.Info().dataDir + "/one.dat";
  WriteFile(legacy, "old");
  host.SetParameter(R"({"set_reenroll": true})");
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);

  EXPECT_EQ(host.History()["EnrollTime"], 1000);
  EXPECT_TRUE(fs::exists(host.Stored(kLearnedModel)));
  EXPECT_FALSE(fs::exists(legacy));
}

TEST(CommitTest, AnUnfinishedOrFailedEnrolmentIsRefusedAndRemovesNothing) {
  Host host(kUsesLearnedModels);
  StartWithLearnedModel(host);
  SetEnrollTime(host, 1000);
  // First a single take where three are needed, then 16000 zero samples, which is silence. What
  // Enroll returns is left open; the refusal has to come from Commit.
  for (const Buffer& utterance : {Utterance(kOther, 0), Utterance(std::vector<int16_t>(16000))}) {
    host.Enroll(utterance);
    EXPECT_EQ(host.Commit().firstArg, ERROR_CODE_NO_ENROLL_MODEL);
  }
  // After the restart the verdict rests on what is on disk, not on a model the engine still had in
  // memory.
  ASSERT_EQ(host.Restart(), 0);
  EXPECT_EQ(host.History()["EnrollTime"], 1000);
  EXPECT_TRUE(fs::exists(host.Stored(kLearnedModel)));
  EXPECT_TRUE(Recordings(host) == TakesOf(kOwner));
  EXPECT_TRUE(Accepts(host, kOwner));
}

// Makes each change to the disk during a commit fail in turn: that one alone, or that one and all
// after it, which leaves what a crash at this point would.
class CommitFaultTest : public testing::TestWithParam<bool> {};

// Round n fails the nth change. The loop ends at the first n that meets no fault, so the number of
// changes need not be known: if a commit made 12, rounds 1 to 12 would be checked and round 13
// would break out.
TEST_P(CommitFaultTest, ThePreviousSpeakerIsEitherKeptOrWhollyReplaced) {
  const bool crash = GetParam();
  Host before(kUsesLearnedModels);
  StartWithLearnedModel(before);

  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Host host(kUsesLearnedModels);
    // Each round starts from the same stored state in a fresh host, so damage done by one fault
    // can't carry over to the next.
    fs::copy(before.Stored(), host.Stored(), fs::copy_options::recursive);
    ASSERT_EQ(host.Init(), 0);
    for (int take = 0; take < 3; ++take) ASSERT_EQ(host.Enroll(Utterance(kOther, take)), 0);

    // Set up after the enrolment takes, so that n counts the changes made by the commit alone.
    FaultyFileSystem disk(host.Info().dataDir);
    crash ? disk.FailFromNth(FaultyFileSystem::kAny, n) : disk.FailNth(FaultyFileSystem::kAny, n);
    const bool committed = host.Commit().firstArg == 0;
    if (disk.Faults() == 0) break;
    // The engine that is still running must agree with the result it reported, before any restart
    // can repair the state.
    EXPECT_EQ(Accepts(host, kOwner), !committed);
    // The old engine goes while the disk still fails, so it can't tidy up on its way out. Healing
    // first would hide what a crash leaves behind.
    host.ReplaceEngine();
    disk.Heal();

    ASSERT_EQ(host.Init(), 0);
    const bool replaced = Accepts(host, kOther);
    // A reported commit must survive the restart in both modes. After a crash the reverse is
    // tolerated: Commit may report failure and the next Init still finish the replacement.
    EXPECT_TRUE(replaced == committed || (crash && replaced));
    EXPECT_EQ(Accepts(host, kOwner), !replaced);
    // Recordings that may be the wrong speaker's are deleted.
    const auto recordings = Recordings(host);
    // An empty folder is accepted after a crash or a successful commit. A single failure that made
    // the commit fail must leave all three of the owner's recordings.
    EXPECT_TRUE(recordings == TakesOf(replaced ? kOther : kOwner) ||
                (recordings.empty() && (crash || committed)));
    // After a crash the learned file itself may remain or be gone; that it no longer lets a
    // replaced owner in has been checked above.
    if (crash) continue;
    EXPECT_EQ(fs::exists(host.Stored(kLearnedModel)), !replaced);
  }
}

INSTANTIATE_TEST_SUITE_P(, CommitFaultTest, testing::Bool(),
                         [](const auto& test) { return test.param ? "Crash" : "Failure"; });

TEST(CommitTest, RecordingsGoThroughTheKeyStoreOrNowhere) {
  const ScopedKeyStore keyStore;
  Host host({{"EngineConfig.EnablePcmEncrypt", "true"}});
  // One of the three recordings can't be sealed. The enrolment still succeeds, as Start demands,
  // and that recording is left out instead of being stored in the clear, which leaves two.
  keyStore.Listener().FailNth(2);
  Start(host);
  const auto recordings = Recordings(host);
  EXPECT_EQ(recordings.size(), 2U);
  for (const std::string& sealed : recordings) {
    EXPECT_TRUE(TakesOf(kOwner).contains(TestKeyStoreListener::Unseal(sealed).value()));
  }
}

// A commit that can neither move the committed recordings aside nor delete them (a read-only
// folder) stores the new speaker's model, and leaves the previous speaker's recordings with the
// mark that they are in doubt. Learning must not judge the new speaker's models by them.
TEST(CommitTest, RecordingsLeftOfThePreviousSpeakerJudgeNoLearnedModel) {
  // The round without leftovers is the control: the same utterances must lead to a learned model
  // there, and the leftovers must make no difference.
  for (const bool leftBehind : {false, true}) {
    SCOPED_TRACE(leftBehind);
    Host host({{"EngineConfig.EnableAutoLearn", "true"}});
    Start(host);
    const TempDir previous;
    // Saved now because the next enrolment replaces these recordings.
    fs::copy(host.Stored("enroll/pcm"), previous.Path(), fs::copy_options::recursive);
    ASSERT_EQ(host.EnrollSpeaker(kOther).firstArg, 0);
    if (leftBehind) {
      fs::remove_all(host.Stored("enroll/pcm"));
      fs::copy(previous.Path(), host.Stored("enroll/pcm"), fs::copy_options::recursive);
      fs::create_directory(host.Stored("enroll/recordings_in_doubt"));
    }

    for (int take = 10; take < 14; ++take) {
      host.Verify(Utterance(kOther, take));
      EXPECT_EQ(host.Learn(R"({"set_is_high_pcm_confidence": true})"), 0);
    }
    EXPECT_TRUE(fs::exists(host.Stored(kLearnedModel)));
    EXPECT_TRUE(Accepts(host, kOther));
    EXPECT_FALSE(Accepts(host, kOwner));
  }
}

TEST(MigrationTest, ALegacyModelIsTakenUpButNeverReplacesALaterEnrolment) {
  Host donor;
  Start(donor);
  Host host;
  for (const char* name : {"/originalmodel/one.dat", "/one.dat"}) {
    WriteFile(host.Info().dataDir + name, ReadFile(donor.Stored(kEnrolledModel)));
  }
  ASSERT_EQ(host.Init(), 0);
  EXPECT_TRUE(Accepts(host, kOwner));
  EXPECT_FALSE(fs::exists(host.Info().dataDir + "/originalmodel/one.dat"));

  // The later enrolment is followed by a restart, since Init is where a legacy model is taken up
  // and could displace the new speaker.
  ASSERT_EQ(host.EnrollSpeaker(kOther).firstArg, 0);
  ASSERT_EQ(host.Restart(), 0);
  EXPECT_TRUE(Accepts(host, kOther));
  EXPECT_FALSE(Accepts(host, kOwner));
}

TEST(ThresholdTest, FollowsTheSensibilityAndEachUtterancesHints) {
  Host host({{"ModelConfig.Gmm[0].EnrollModelThreshold", "[[31, 22, 13]]"},
             {"ModelConfig.Gmm[0].UserEventDelta", "[[1, 2, 3]]"},
             {"ModelConfig.Gmm[0].LowVolumeThres", "50"}});
  Start(host);
  const Buffer utterance = Utterance(kOwner, 5);
  // Level 1 takes the first column, 3 the last, and 0 and 4 the middle one. The loop ends at level
  // 4, so the checks below start from 22.
  for (const auto& [level, threshold] : {std::pair(1, 31), {0, 22}, {3, 13}, {4, 22}}) {
    host.SetParameter(R"({"set_sensibility": )" + std::to_string(level) + "}");
    EXPECT_EQ(ThresholdFor(host, utterance), threshold) << level;
  }
  // The hints are set on the one shared utterance, so each is cleared before the next. Echo
  // cancellation subtracts the middle delta, 22 - 2 = 20; low volume puts 50 in place of the
  // threshold; binding to fast CPUs changes nothing.
  utterance->aecFlag = true;
  EXPECT_EQ(ThresholdFor(host, utterance), 20);
  utterance->aecFlag = false;
  utterance->lowVolume = true;
  EXPECT_EQ(ThresholdFor(host, utterance), 50);
  utterance->lowVolume = false;
  utterance->bindFastCpus = true;
  EXPECT_EQ(ThresholdFor(host, utterance), 22);
}

// Each table holds one value throughout, so the result shows which table was used whatever the
// sensibility level.
TEST(ThresholdTest, TheRecognisedGenderSelectsTheTable) {
  Host host({{"EngineConfig.EnableGenderRecognition", "true"},
             {"ModelConfig.Gmm[0].EnrollModelThreshold", "[[7, 7, 7]]"},
             {"ModelConfig.Gmm[0].Female.EnrollModelThreshold", "[[9, 9, 9]]"}});
  Start(host);
  EXPECT_EQ(ThresholdFor(host, Utterance(kOwner, 5)), 7);
  EXPECT_EQ(ThresholdFor(host, Utterance(kWoman, 5)), 9);
}

TEST(ThresholdTest, TheLongTermBeginsOnlyWithAStateMachine) {
  for (const int32_t runMode : {0, 1}) {
    Host host({{"StateConfig.ShortTermDuration", "100"}});
    host.Info().runMode = runMode;
    Start(host);
    SetEnrollTime(host, 1000);
    // The verdict doesn't matter; the verification is there to let the state move on, with an
    // enrolment time long past the short term.
    Accepts(host, kOwner);
    EXPECT_EQ(host.History()["ZunInfo"]["ZunL1CurrentState"], runMode == 0 ? "1" : "N/A");
  }
}

TEST(ReplayTest, WhatIsTakenForARecordingNeverReachesTheScorer) {
  for (const bool live : {true, false}) {
    // The extreme thresholds decide the outcome whatever the utterance scores: -1e9 lets it
    // through and 1e9 stops it. A verdict without a details object shows that no scoring took
    // place.
    Host host({{"EngineConfig.RecordingRecognition.Enable", "true"},
               {"EngineConfig.RecordingRecognition.Threshold", live ? "-1e9" : "1e9"}});
    host.Info().runMode = 1;
    Start(host);
    const Host::Verdict verdict = host.Verify(Utterance(kOwner, 5));
    EXPECT_EQ(verdict.accepted, live);
    EXPECT_EQ(verdict.details.isObject(), live);
  }
}

TEST(SecondChanceTest, OnlyANearMissLongEnoughAfterEnrolmentLetsARepetitionPass) {
  Host host({{"EngineConfig.EnableSecondChance", "true"},
             {"SecondChance", R"({"TimeDuration": 600, "TimeElapseFromEnroll": 3600})"},
             {"ModelConfig.Gmm[0].EnrollModelThreshold", "[[30, 30, 30]]"},
             {"ModelConfig.Gmm[0].SecondChanceThreshold", "5"},
             {"ModelConfig.Gmm[0].SecondChanceDelta", "25"}});
  Start(host);
  const int64_t now = std::time(nullptr);
  // Just enrolled, enrolled in the future as after a clock change, and enrolled two hours ago.
  // Only the last exceeds the 3600 seconds required.
  for (const int64_t age : {0, -7200, 7200}) {
    SCOPED_TRACE(age);
    SetEnrollTime(host, now - age);
    // Order matters: neither another speaker nor silence may open a second chance, or the owner's
    // first attempt would already pass. That attempt is the near miss, and only its repetition may
    // be accepted.
    EXPECT_FALSE(Accepts(host, kOther));
    EXPECT_FALSE(host.Verify(Utterance(std::vector<int16_t>(16000))).accepted);
    EXPECT_FALSE(Accepts(host, kOwner));
    EXPECT_EQ(Accepts(host, kOwner), age > 0);
  }

  // The enrolment is still two hours old from the last round, so the switch alone accounts for the
  // repetition being refused now.
  host.Engine().Release();
  host.Models().Override({{"EngineConfig.EnableSecondChance", "false"}});
  ASSERT_EQ(host.Init(), 0);
  EXPECT_FALSE(Accepts(host, kOwner));
  EXPECT_FALSE(Accepts(host, kOwner));
}

// A line configuration is loose enough to read anything, but one without a section of its own would
// start an engine that accepts nobody: no background model and no thresholds.
TEST(LegacyConfigurationTest, OneWithoutASectionFailsInit) {
  const std::string kSound =
      "[NormalModel]\nmUbmNormal = zun_model_03.pb\nmZunNormalNoisyThrd = 1 1 1\n"
      "mZunNormalQuietThrd = 1 1 1\n";
  // Nothing, blank lines, a setting under no section, and binary data. The explicit length keeps
  // the bytes from the embedded zero onwards, where a plain literal would end.
  const std::string kNone[] = {"", "\n\n", "# a comment\nmUbm = zun_model_03.pb\n",
                               std::string("\x93\x07\xfe\0\x41", 5)};
  Host host;
  const std::string legacy = host.Models().Path() + "libZUN.ini";
  // The legacy file is read only in the absence of the regular configuration.
  fs::remove(host.Models().ConfigPath());
  for (const std::string& content : kNone) {
    SCOPED_TRACE(testing::PrintToString(content));
    WriteFile(legacy, content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.Restart(), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("Config file " + legacy + " holds no section"));
  }
  // The same host starts once the file has a section, so the failed attempts before leave nothing
  // that blocks it.
  WriteFile(legacy, kSound);
  EXPECT_EQ(host.Restart(), 0);
}

}  // namespace
}  // namespace Tonmerk::Testing
