/*
 * Runs zun-host as a separate process on synthetic voices and checks its exit status, standard
 * output and standard error together. State passes from one command to the next through files: the
 * configuration in the model directory, the enrolments in the data directory and, in some tests,
 * the store of a simulated trusted application. The fault tests enrol an owner, damage one file,
 * look for the message that names it, put the file back and check that the owner still passes. A
 * few tests call the host's classes directly, some of them over recorded speech where it is
 * present.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "host/aes_gcm_listener.h"
#include "host/engine_log.h"
#include "host/host.h"
#include "host/wav_file.h"
#include "support/files.h"
#include "support/model_dir.h"
#include "support/programs.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

using testing::AllOf;
using testing::Eq;
using testing::FieldsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

using Words = std::vector<std::string>;

// The empty string for standard error is matched exactly, so a warning beside the right verdict
// fails the check too. Of standard output just the start is compared, which leaves room for scores
// after it.
auto Prints(int status, const std::string& start) {
  return FieldsAre(status, StartsWith(start), "");
}

// Status 2 sets a failure apart from a rejection, which is 1. MatchesRegex has to match the whole
// text, and the pattern has a single newline at its end, so a second line of any kind on standard
// error fails the check.
auto FailsWithOneLine(const std::string& part) {
  return FieldsAre(2, "", AllOf(MatchesRegex("zun-host: [^\n]*\n"), HasSubstr(part)));
}

// googletest builds a new fixture for each test, so no enrolment passes from one test to another.
// Within a test, enrolments stay until UseExample clears them.
class ZunHost : public testing::Test {
 protected:
  // `forget`: the enrolments of the data directory.
  void UseExample(const std::string& name, bool forget = true) const {
    // This replaces the whole configuration, so overrides have to be made after UseExample, not
    // before it.
    WriteFile(models_.ConfigPath(),
              ReadFile(SourcePath("examples/configurations/" + name + ".json")));
    // The scorers find their enrolments under this same directory, so what one example enrolled
    // would otherwise be seen by the next.
    if (forget) std::filesystem::remove_all(dir_ / "data");
  }

  std::string File(const std::string& name, const std::string& bytes) const {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  // The file name holds the take but not the speaker: take 5 of speaker 3 overwrites take 5 of
  // speaker 1. Use a returned path before asking for the same take of another speaker.
  std::string Take(int speaker, int take) const {
    return File(std::to_string(take) + ".wav", Wav(Speak(speaker, 0, take)));
  }

  // The program and its two directories go in front of the command, and `options` behind its
  // arguments. Each call is a new process, which knows nothing of earlier commands but what they
  // left on disk.
  ProgramResult Run(Words words, const Words& options = {}) const {
    words.insert(words.begin(), {ZUN_HOST, "--models", models_.Path(), "--data", dir_ / "data"});
    words.insert(words.end(), options.begin(), options.end());
    return RunProgram(words);
  }

  // Enrolment uses takes 0 to 2. The tests verify with take 3 and up, so that no voice is scored
  // on a recording it was enrolled with.
  ProgramResult Enroll(int speaker, const Words& options = {}) const {
    return Run({"enroll", Take(speaker, 0), Take(speaker, 1), Take(speaker, 2)}, options);
  }

  ProgramResult Verify(int speaker, int take, const Words& options = {}) const {
    return Run({"verify", Take(speaker, take)}, options);
  }

  const ModelDir models_;
  const TempDir dir_;
};

TEST_F(ZunHost, AcceptsOnlyTheOwnerWithEachSingleSpeakerExample) {
  // "fused" has to come last: the check after the loop runs on the configuration and the enrolment
  // that the final pass leaves behind.
  for (const char* example : {"gmm", "xvector", "fused"}) {
    SCOPED_TRACE(example);
    UseExample(example);
    ASSERT_THAT(Enroll(1), Prints(0, "enrolled\n"));
    EXPECT_THAT(Verify(3, 5), Prints(1, "rejected\n  "));
    EXPECT_THAT(Verify(1, 5), Prints(0, "accepted\n  "));
    EXPECT_THAT(Run({"delete", "ann"}), FailsWithOneLine("no users"));
  }
  // The fused scorer asked the GMM about the impostor only.
  EXPECT_THAT(Verify(1, 6).out, AllOf(HasSubstr("x-vector"), Not(HasSubstr("gmm"))));
}

TEST_F(ZunHost, SaysWhoSpokeAndDeletesWithEachMultiUserExample) {
  const Words threshold = {"--threshold", "30"};
  // "multi_speaker" has to come last, since the check after the loop needs its configuration still
  // in place.
  for (const char* example : {"rvector", "multi_speaker"}) {
    SCOPED_TRACE(example);
    UseExample(example);
    // The multi-speaker scorer is given its user ids and a threshold. The r-vector scorer gets
    // neither, as zun-host refuses options that the scorer would ignore, and its ids are read from
    // the reply.
    const bool named = std::string(example) == "multi_speaker";
    Words ids;
    for (const int speaker : {0, 1}) {
      const ProgramResult result =
          Enroll(speaker, named ? Words{"--user", "user" + std::to_string(speaker)} : Words{});
      // This must stop the test on a reply without an id: the slicing below relies on the space
      // and on the newline at the end.
      ASSERT_THAT(result, FieldsAre(0, MatchesRegex("enrolled [a-z0-9]+\n"), ""));
      // For "enrolled user0\n", 15 characters long, the id starts at 9 and is 15 - 9 - 1 = 5
      // characters long, which drops the newline.
      const size_t start = result.out.find(' ') + 1;
      ids.push_back(result.out.substr(start, result.out.size() - start - 1));
    }
    const Words& options = named ? threshold : Words{};
    EXPECT_THAT(Verify(0, 5, options), Prints(0, "accepted " + ids[0] + "\n"));
    // The r-vector scorer gives its best user's score only where it rejects.
    EXPECT_THAT(Verify(3, 5, options),
                Prints(1, named ? "rejected\n  user" : "rejected\n  best user  "));

    ASSERT_THAT(Run({"delete", ids[0]}), Prints(0, "deleted"));
    EXPECT_THAT(Verify(0, 5, options), Prints(1, "rejected\n"));
    // The other user must still be recognised, which shows that the deletion took one user and not
    // the whole list.
    EXPECT_THAT(Verify(1, 5, options), Prints(0, "accepted " + ids[1] + "\n"));
  }
  // The multi-speaker scorer answers "accepted" to everybody, which must not get through.
  EXPECT_THAT(Verify(3, 5), FailsWithOneLine("--threshold"));
}

TEST_F(ZunHost, LearnsFromRecordingsThatItStoresEncrypted) {
  UseExample("xvector");
  models_.Override({{"EngineConfig.EnablePcmEncrypt", "true"}});
  const std::string key = File("key", std::string(32, 'k'));
  ASSERT_THAT(Enroll(1, {"--key", key}), Prints(0, "enrolled"));
  // Take 6 is neither enrolled nor learned, and is verified without --learn, so measuring does not
  // change the model. The number is read from just behind the word "score", whose length is the 5;
  // stod skips the blanks before it.
  const auto score = [&] {
    const std::string out = Verify(1, 6).out;
    return std::stod(out.substr(out.find("score") + 5));
  };
  const double before = score();
  for (const int take : {3, 4, 5}) {
    EXPECT_THAT(Verify(1, take, {"--learn", "--key", key}), Prints(0, "accepted"));
  }
  // Any change will do, up or down: the recording is the same both times, so a different score
  // means a different model.
  EXPECT_NE(score(), before);

  const Words files = ListFiles(dir_ / "data");
  // Without at least one stored recording, the search below would pass with nothing to look
  // through.
  EXPECT_THAT(files, testing::Contains(testing::EndsWith(".pcm")));
  // Takes 0 to 2 were enrolled and 3 to 5 offered for learning, so these six are the ones that
  // could have been stored.
  for (int take = 0; take <= 5; ++take) {
    // The 64 bytes from byte 16000 on are samples 8000 to 8031, half a second into the take at 16
    // kHz. Finding them in a file would mean that the samples lie there unencrypted.
    const std::string excerpt = RawPcm(Speak(1, 0, take)).substr(16000, 64);
    for (const std::string& file : files) {
      EXPECT_EQ(ReadFile(dir_ / ("data/" + file)).find(excerpt), std::string::npos) << file;
    }
  }
}

TEST_F(ZunHost, ExplainsEachFailureInOneLine) {
  // Nobody is enrolled in any of these rows, and yet a faulty recording or key has to be reported
  // as such: "nobody is enrolled" is the answer just where the rest of the command is in order.
  const std::pair<Words, const char*> mistakes[] = {
      {{"verify", File("cd.wav", Wav(Speak(1, 0, 0), 44100))}, "44100 Hz"},
      {{"verify", File("silent.wav", Wav(std::vector<int16_t>(16000)))}, "no speech"},
      {{"verify", File("text.wav", "no sound at all")}, "text.wav"},
      {{"verify", dir_ / "absent.wav"}, "absent.wav: no such file"},
      {{"verify", Take(1, 5)}, "nobody is enrolled"},
      {{"verify", Take(1, 5), "--key", File("key", "short")}, "32 bytes"},
      {{"verify"}, "required"},
  };
  for (const auto& [words, explanation] : mistakes) {
    EXPECT_THAT(Run(words), FailsWithOneLine(explanation));
  }

  UseExample("fused");
  // The removals add up. In the second pass the network is still missing, and the message has to
  // name the GMM's background model all the same.
  for (const char* model : {"ivector/zun_model_07.pb", "zun_model_03.pb"}) {
    std::filesystem::remove(models_.Path() + model);
    EXPECT_THAT(Verify(1, 5), FailsWithOneLine(model));
  }
  // Now three models are missing. Enrolment has to name this one, though verification named the
  // other two.
  std::filesystem::remove(models_.Path() + "ivector/zun_model_05.pb");
  EXPECT_THAT(Enroll(1), FailsWithOneLine("ivector/zun_model_05.pb: this model is missing"));
  // The engine's own log lines reach standard error with --verbose. Without it they would break
  // the one-line rule that the other checks enforce.
  EXPECT_THAT(Enroll(1, {"--verbose"}).err, HasSubstr("/ZUN "));
  EXPECT_THAT(Run({"--help"}), FieldsAre(0, HasSubstr("Exit status"), ""));
}

// What a person may get wrong, each told in zun-host's own words.
TEST_F(ZunHost, SaysWhatIsWrongWithAnIdAFolderOrAFile) {
  UseExample("multi_speaker");
  // The list ends in "--user", so the id appended to it becomes that option's value, even where it
  // is empty.
  const Words enrol = {"enroll", Take(1, 0), Take(1, 1), Take(1, 2), "--user"};
  const std::pair<std::string, const char*> ids[] = {
      {"", "is empty"},
      {" ", "begins or ends with a space"},
      {"\t", "holds a tab, a newline or another control character"},
      {"ann\nbob", "holds a tab, a newline or another control character"},
  };
  for (const auto& [id, fault] : ids) {
    SCOPED_TRACE(id);
    const std::string refused = "the user id \"" + id + "\" " + fault;
    Words words = enrol;
    words.push_back(id);
    // FailsWithOneLine would not do here: the message quotes the id as it was given, and the one
    // in "ann\nbob" breaks the line. The rows go through enrolment and deletion alike, which must
    // refuse them in the same words.
    EXPECT_THAT(Run(words), FieldsAre(2, "", HasSubstr(refused)));
    EXPECT_THAT(Run({"delete", id}), FieldsAre(2, "", HasSubstr(refused)));
  }
  // A name that no file may have, and one that is not UTF-8.
  for (const std::string& id :
       {std::string("ann/bob"), std::string(256, 'a'), std::string("\xff")}) {
    // The 256 letters are one byte over the limit of 255, and the byte 0xFF occurs nowhere in
    // valid UTF-8. Unlike the ids above, these pass zun-host's own wording and are refused in the
    // engine's name.
    EXPECT_THAT(Run({enrol[0], enrol[1], enrol[2], enrol[3], "--user", id}),
                FailsWithOneLine("the engine refuses the user id \"" + id +
                                 "\": an id is a plain file name in UTF-8 of at most 255 bytes"));
  }
  // The engine answers this deletion with success, as it does for an id that it knows.
  EXPECT_THAT(Run({"delete", "ann"}), FailsWithOneLine("user ann is unknown"));

  const std::string file = File("afile", "");
  // The data directory is once the file itself and once a folder below it. In both cases the
  // message has to end on the file as the obstacle, not on the folder that was asked for.
  for (const std::string& data : {file, file + "/data"}) {
    const std::string refusal = data + ": cannot be made the data directory: ";
    // Run always passes the fixture's own data directory, so this command is put together by hand.
    // The threshold is there because the multi-speaker scorer needs one.
    EXPECT_THAT(RunProgram({ZUN_HOST, "--models", models_.Path(), "--data", data, "verify",
                            Take(1, 5), "--threshold", "30"}),
                FailsWithOneLine(refusal + file));
  }
  EXPECT_THAT(Run({"verify", File("text.wav", "no sound at all")}),
              FailsWithOneLine("text.wav: is not a WAV file"));
  EXPECT_THAT(Run({"verify", dir_.Path()}), FailsWithOneLine(": is a folder, not a WAV file"));
}

TEST_F(ZunHost, SaysWhenNothingWouldBeLearned) {
  UseExample("gmm");
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  // The user learns which switch is off and in which file. The program prints that path in normal
  // form, so the expected one is normalised in the same way before the comparison.
  EXPECT_THAT(
      Verify(1, 5, {"--learn"}),
      FailsWithOneLine("--learn would do nothing: this configuration does not learn: "
                       "\"EnableAutoLearn\" is off in " +
                       std::filesystem::path(models_.ConfigPath()).lexically_normal().string()));
  UseExample("multi_speaker");
  ASSERT_THAT(Enroll(1, {"--user", "ann"}), Prints(0, "enrolled"));
  // Here the reason is the scorer and not a switch, so the message must not send the user to the
  // configuration.
  EXPECT_THAT(Verify(1, 5, {"--threshold", "30", "--learn"}),
              FailsWithOneLine("the multi-speaker scorer does not learn"));
  EXPECT_THAT(
      Run({"--help"}),
      FieldsAre(0, AllOf(HasSubstr("--confident"), HasSubstr("PcmConfigNumForVerify")), ""));
}

// The engine takes the network under another name, and so does zun-host.
TEST_F(ZunHost, TakesTheNetworkUnderEitherName) {
  UseExample("xvector");
  std::filesystem::rename(models_.Path() + "ivector/zun_model_07.pb",
                          models_.Path() + "ivector/Ivector.dm");
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  EXPECT_THAT(Verify(1, 5), Prints(0, "accepted"));
  EXPECT_THAT(Verify(3, 5), Prints(1, "rejected"));
  // With the second name gone too, neither is left, and the message has to mention both.
  std::filesystem::remove(models_.Path() + "ivector/Ivector.dm");
  EXPECT_THAT(
      Verify(1, 5),
      FailsWithOneLine("ivector/zun_model_07.pb: this model is missing, and so is Ivector.dm"));
}

// Each example, with what its enrol and verify commands need besides the recordings.
struct ExampleUse {
  const char* name;
  // These words follow the recordings on the command line. An empty list also tells the tests that
  // the scorer takes no user id.
  Words enrol;
  Words verify;
  const char* modelFolder;  // Of the enrolled models, in the data directory's zun/enroll/.
};
// The tables below pick examples by index: 0 gmm, 1 xvector, 2 fused, 3 rvector, 4 multi_speaker.
// Add a new one at the end, and give its name an entry in kToolsScorers, where a missing key makes
// at() throw. The fused scorer enrols in two folders, of which its row names the GMM's.
const ExampleUse kExamples[] = {
    {"gmm", {}, {}, "ghmm"},
    {"xvector", {}, {}, "ivector"},
    {"fused", {}, {}, "ghmm"},
    {"rvector", {}, {}, "ivector"},
    {"multi_speaker", {"--user", "ann"}, {"--threshold", "30"}, "ivector"},
};

class ZunHostFaults : public ZunHost {
 protected:
  // Enrols speaker 1 with the example, and checks that the owner passes. `inTa`: with the models
  // in a trusted application of the test's own.
  void EnrolOwner(const ExampleUse& example, bool inTa = false) const {
    UseExample(example.name);
    if (inTa) {
      // The caller must already have set ZUN_SIM_TEE_STORE to this "tee" folder. UseExample clears
      // the data directory but not the store, so the store is emptied here, or records of the
      // previous owner would remain.
      models_.Override({{"EngineConfig.AlgModelInSafeZone", "true"}});
      std::filesystem::remove_all(dir_ / "tee");
    }
    // An ASSERT leaves just the function it stands in. After a failed enrolment ExpectIntact is
    // skipped, but the calling test goes on.
    ASSERT_THAT(Enroll(1, example.enrol), Prints(0, "enrolled"));
    ExpectIntact(example);
  }

  // Checks both sides, since a scorer that accepts or rejects everybody would pass one of them.
  // Prints also wants standard error empty, so a fused scorer that runs on one part fails here.
  // Called after a repair, it shows that the damage alone caused the failure and that nothing of
  // it stayed behind.
  void ExpectIntact(const ExampleUse& example) const {
    EXPECT_THAT(Verify(1, 5, example.verify), Prints(0, "accepted"));
    EXPECT_THAT(Verify(3, 5, example.verify), Prints(1, "rejected"));
  }
};

TEST_F(ZunHostFaults, FailsWithoutAScoreAndNamesTheDamagedModel) {
  constexpr char kUbm[] = "zun_model_03.pb";
  constexpr char kNetwork[] = "ivector/zun_model_07.pb";
  const auto noScore = [](const char* scorer, const char* cause) {
    return FailsWithOneLine(std::string("no verdict: the ") + scorer +
                            " scorer got no score: " + cause);
  };
  // The first letter of the verdict gives the exit status: 0 for "accepted", 1 for "rejected".
  // Unlike Prints, this wants a warning on standard error.
  const auto decidedAlone = [](const char* verdict, const char* out) {
    return FieldsAre(verdict[0] == 'a' ? 0 : 1, StartsWith(verdict), HasSubstr(out));
  };
  const char* kNetworkCause = "the network ivector/zun_model_07.pb could not be run";
  // Ways to damage a model file.
  const auto cut = [](const std::string& bytes) { return bytes.substr(0, 100); };
  // Zeroes eight bytes and keeps the file's length, so that the file is still complete, where
  // `cut` leaves it short. The mixture count is in the first four bytes; with 4 mixtures, the
  // zeros would start at 8 + 32 + 17 = 57.
  const auto noVariance = [](const std::string& bytes) {  // The first variance of a GMM file.
    int32_t mixtures = 0;
    std::memcpy(&mixtures, &bytes.at(0), sizeof mixtures);
    constexpr size_t kUnread = 17;
    std::string damaged = bytes;
    damaged.replace(2 * sizeof(int32_t) + mixtures * sizeof(double) + kUnread, sizeof(double),
                    sizeof(double), '\0');
    return damaged;
  };
  struct Case {
    const ExampleUse& example;
    const char* model;
    std::function<std::string(const std::string&)> damage;
    int speaker;
    int take;
    // The Matcher type hides how a matcher was built, so one table can hold failures and verdicts
    // side by side.
    testing::Matcher<ProgramResult> outcome;
  };
  // With the fused scorer, a damaged background model is tried on the impostor alone: this example
  // asks the GMM about nobody whom the x-vector accepts, so with the owner the damage would go
  // unnoticed.
  const Case cases[] = {
      {kExamples[0], kUbm, cut, 1, 5,
       noScore("GMM", "the GMM's background model zun_model_03.pb could not be read")},
      {kExamples[0], kUbm, noVariance, 1, 5,
       noScore("GMM", "the GMM's background model zun_model_03.pb")},
      {kExamples[1], kNetwork, cut, 1, 5, noScore("x-vector", kNetworkCause)},
      {kExamples[3], kNetwork, cut, 1, 5, noScore("r-vector", kNetworkCause)},
      {kExamples[4], kNetwork, cut, 1, 5, noScore("multi-speaker", kNetworkCause)},
      // The fused scorer goes on with the other, and says so.
      {kExamples[2], kNetwork, cut, 1, 5, decidedAlone("accepted", "the x-vector is out")},
      {kExamples[2], kNetwork, cut, 3, 4, decidedAlone("rejected", "the x-vector is out")},
      {kExamples[2], kUbm, cut, 3, 4, decidedAlone("rejected", "the GMM is out")},
      {kExamples[2], kUbm, noVariance, 3, 4, decidedAlone("rejected", "the GMM is out")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.example.name) + " with a damaged " + test.model);
    EnrolOwner(test.example);
    const std::string path = models_.Path() + test.model;
    // The whole file is kept in memory, and written back before ExpectIntact and before the next
    // row, as all rows share one model directory.
    const std::string whole = ReadFile(path);
    WriteFile(path, test.damage(whole));
    EXPECT_THAT(Verify(test.speaker, test.take, test.example.verify), test.outcome);
    WriteFile(path, whole);
    ExpectIntact(test.example);
  }
  // Whichever rule of the configuration asks the GMM, its absence is told.
  EnrolOwner(kExamples[2]);
  models_.Override({{"EngineConfig.AlgSwStrategy", "2"}});
  const std::string ubm = models_.Path() + kUbm;
  const std::string whole = ReadFile(ubm);
  WriteFile(ubm, cut(whole));
  EXPECT_THAT(Verify(3, 4), decidedAlone("rejected", "the GMM is out"));
  // The loop below runs the gmm and fused examples on this same model directory, so the file has
  // to be whole again.
  WriteFile(ubm, whole);

  // UseExample has just cleared the data directory and nobody enrols, so every scorer must name
  // that directory as the cause.
  for (const ExampleUse& example : kExamples) {
    SCOPED_TRACE(example.name);
    UseExample(example.name);
    EXPECT_THAT(Verify(1, 5, example.verify),
                FailsWithOneLine("scorer got no score: " + dir_ / "data: nobody is enrolled"));
  }
}

// A scorer whose enrolled model is gone scores nothing, and its figures stay those of the attempt
// before: none of them may pass for this attempt's.
TEST_F(ZunHostFaults, FailsWhereTheEnrolledModelIsLost) {
  const std::string data = dir_ / "data";
  // The newline after the cause pins it to the end of the message, so "nobody is enrolled" does
  // not match the longer "nobody is enrolled with the GMM".
  const auto noScore = [&](const char* scorer, const std::string& cause) {
    return FailsWithOneLine(std::string("no verdict: the ") + scorer +
                            " scorer got no score: " + cause + "\n");
  };
  // `unscored`: the part that may show no score.
  const auto decidedAlone = [](const char* verdict, const char* unscored, const std::string& out) {
    // Besides the status and the warning, this wants the lost part left out of standard output
    // altogether, as a figure shown for it could not come from this attempt.
    return FieldsAre(verdict[0] == 'a' ? 0 : 1,
                     AllOf(StartsWith(verdict), Not(HasSubstr(unscored))), HasSubstr(out));
  };
  const std::string tee = dir_ / "tee";
  const auto model = [&](const char* folder) {
    return data + "/zun/enroll/" + folder + "/enroll_model.pb";
  };
  // Returns the damage as a function, because the enrolled model does not exist while the table is
  // built; the loop calls it after enrolling. `folder` is copied into it, since the parameter is
  // gone by then, while `model` outlives the table and can be held by reference.
  const auto cut = [&](const char* folder) {
    return [&, folder] { WriteFile(model(folder), ReadFile(model(folder)).substr(0, 100)); };
  };
  const auto drop = [&](std::vector<const char*> folders) {
    return [&, folders] {
      for (const char* folder : folders) std::filesystem::remove(model(folder));
    };
  };
  // Removes what is in the store but leaves its folder in place.
  const auto emptyTee = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(tee)) remove_all(entry.path());
  };
  const std::string damaged = " could not be read; is it damaged?";
  struct Case {
    const ExampleUse& example;
    bool inTa;
    std::function<void()> lose;
    int speaker;
    testing::Matcher<ProgramResult> outcome;
  };
  // A cut model is reported by its path and a missing one as nobody enrolled. For the fused scorer
  // one missing part gives a verdict with a warning, and two give none. Rows in the trusted
  // application lose the whole store, and the answer still names the data directory.
  const Case cases[] = {
      {kExamples[0], false, cut("ghmm"), 3, noScore("GMM", model("ghmm") + damaged)},
      {kExamples[0], false, drop({"ghmm"}), 1, noScore("GMM", data + ": nobody is enrolled")},
      {kExamples[1], false, cut("ivector"), 1, noScore("x-vector", model("ivector") + damaged)},
      {kExamples[1], false, drop({"ivector"}), 3,
       noScore("x-vector", data + ": nobody is enrolled")},
      {kExamples[2], false, drop({"ivector"}), 1,
       decidedAlone("rejected", "x-vector",
                    "x-vector is out, and the GMM decided alone: " + data +
                        ": nobody is enrolled with the x-vector")},
      {kExamples[2], false, drop({"ghmm"}), 3,
       decidedAlone("rejected", "gmm",
                    "GMM is out, and the x-vector decided alone: " + data +
                        ": nobody is enrolled with the GMM")},
      {kExamples[2], false, drop({"ghmm", "ivector"}), 3,
       noScore("fused", data + ": nobody is enrolled")},
      {kExamples[0], true, emptyTee, 3, noScore("GMM", data + ": nobody is enrolled")},
      {kExamples[1], true, emptyTee, 1, noScore("x-vector", data + ": nobody is enrolled")},
      {kExamples[2], true, emptyTee, 3, noScore("fused", data + ": nobody is enrolled")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.example.name) + (test.inTa ? " in the trusted application" : ""));
    // Set before the first command, as a program gets its environment when it starts. The store
    // need not be cleared first: each of these rows empties it before it ends.
    if (test.inTa) setenv("ZUN_SIM_TEE_STORE", tee.c_str(), 1);
    UseExample(test.example.name);
    // The fused scorer then asks both parts every time, which leaves every figure measured.
    models_.Override({{"EngineConfig.AlgModelInSafeZone", test.inTa ? "true" : "false"},
                      {"EngineConfig.EnableGmmVerifyResult", "false"}});
    // No options are needed, as this table holds the three single-speaker examples and no other.
    ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
    ExpectIntact(test.example);
    test.lose();
    EXPECT_THAT(Verify(test.speaker, 5), test.outcome);
    // The variable belongs to the whole test process. Left set, it would still be there for later
    // rows and later tests.
    unsetenv("ZUN_SIM_TEE_STORE");
  }
  // Nobody was ever enrolled with either part of the fused scorer.
  UseExample("fused");
  EXPECT_THAT(Verify(1, 5), noScore("fused", data + ": nobody is enrolled"));
}

// Where a model cannot be read, the message names its file, in the model directory or among the
// enrolments, at enrolment as at verification.
TEST_F(ZunHostFaults, NamesTheFileOfEachDamagedModel) {
  const auto cut = [](const std::string& path) { WriteFile(path, ReadFile(path).substr(0, 100)); };
  // Keeps the length of the file and replaces its content, so the damage cannot be told from the
  // size. The fixed seed gives the same bytes on each run.
  const auto noise = [](const std::string& path) {
    std::mt19937 random(1);
    std::string bytes(ReadFile(path).size(), '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    WriteFile(path, bytes);
  };
  const auto remove = [](const std::string& path) { std::filesystem::remove(path); };
  // The one enrolled model of the data directory.
  const auto enrolled = [&] {
    // Returns the first match, so it is of use while one user is enrolled with one model. The rows
    // that call it are the r-vector and multi-speaker ones, with the enrolment in the data
    // directory and not in the trusted application.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
      if (entry.path().filename() == "enroll_model.pb") return entry.path().string();
    }
    return std::string();
  };
  const std::string unread = " could not be read; is it damaged?";
  struct Case {
    const ExampleUse& example;
    const char* model;  // In the model directory; null for the enrolled model.
    std::function<void(const std::string&)> damage;
    bool atEnrolment;
    std::string message;  // Follows the file's path.
    bool inTa = false;
  };
  const Case cases[] = {
      {kExamples[3], nullptr, cut, false, unread},
      {kExamples[3], "ivector/zun_model_06.pb", remove, false, ": this model is missing"},
      {kExamples[3], "ivector/zun_model_04.pb", cut, false, unread},
      {kExamples[3], "ivector/zun_model_05.pb", noise, true, unread},
      {kExamples[1], "ivector/zun_model_04.pb", cut, true, unread},
      {kExamples[4], nullptr, cut, false, unread},
      {kExamples[0], "zun_model_03.pb", cut, true, unread},
      {kExamples[2], "zun_model_03.pb", noise, true, unread},
      {kExamples[1], "ivector/zun_model_05.pb", cut, false, unread, true},
      {kExamples[3], "ivector/zun_model_05.pb", remove, true, ": this model is missing", true},
      {kExamples[4], "ivector/zun_model_05.pb", noise, false, unread, true},
  };
  for (const Case& test : cases) {
    const std::string path = test.model ? models_.Path() + test.model : "";
    SCOPED_TRACE(std::string(test.example.name) + ": " + (test.model ? test.model : "enrolled") +
                 (test.inTa ? " in the trusted application" : ""));
    if (test.inTa) setenv("ZUN_SIM_TEE_STORE", (dir_ / "tee").c_str(), 1);
    EnrolOwner(test.example, test.inTa);
    // The enrolled model can be looked up no earlier than here: EnrolOwner clears the data
    // directory and then writes it.
    const std::string file = test.model ? path : enrolled();
    const std::string whole = ReadFile(file);
    test.damage(file);
    // The GMM's background model is reported by its name and with the take at which enrolment
    // failed, counted from one: the third and last recording. Any other model is reported by its
    // full path in normal form.
    const std::string named =
        (test.model && std::string(test.model) == "zun_model_03.pb"
             ? "take 3 could not be enrolled: the GMM's background model zun_model_03.pb"
             : std::filesystem::path(file).lexically_normal().string()) +
        test.message;
    if (test.atEnrolment) {
      // A stranger tries to enrol. The ExpectIntact below then also shows that the failed attempt
      // left nothing behind, since speaker 3 must still be rejected and the owner accepted.
      Words enrol = {"enroll", Take(3, 0), Take(3, 1), Take(3, 2)};
      // Another id than the owner's, so that the attempt is a second user and not the owner
      // enrolled again.
      if (!test.example.enrol.empty()) enrol.insert(enrol.end(), {"--user", "bob"});
      EXPECT_THAT(Run(enrol), FailsWithOneLine(named));
    } else {
      EXPECT_THAT(Verify(1, 5, test.example.verify), FailsWithOneLine(named));
    }
    // Writing the file also brings it back where the damage was its removal.
    WriteFile(file, whole);
    ExpectIntact(test.example);
    unsetenv("ZUN_SIM_TEE_STORE");
  }
  // The multi-speaker scorer goes on with the users whose models it can read, and says who is out.
  EnrolOwner(kExamples[4]);
  // Looked up before bob enrols, as the search could find either model once there are two.
  const std::string ann = enrolled();
  ASSERT_THAT(Enroll(3, {"--user", "bob"}), Prints(0, "enrolled bob"));
  cut(ann);
  // Prints would not do: the command succeeds for bob and still has a warning to give about ann.
  EXPECT_THAT(Verify(3, 5, kExamples[4].verify),
              FieldsAre(0, StartsWith("accepted bob\n"),
                        HasSubstr("a user was not scored: " + ann + unread)));

  // In the trusted application an enrolled model is a record of its store, which it may be unable
  // to read. The scorers of several users go on with the others, and say that one is out, also to
  // that user.
  const std::string tee = dir_ / "tee";
  setenv("ZUN_SIM_TEE_STORE", tee.c_str(), 1);
  const std::string gmmRecord = "sec_storage_data/zun/enroll/ghmm/enroll_model.pb";
  const std::string gmmUnread = "the trusted application could not score with its record " +
                                gmmRecord + " of the GMM; is that record damaged?";
  const auto otherAlone = [](int status, const char* out, const std::string& warning) {
    return FieldsAre(status, AllOf(StartsWith(out), Not(HasSubstr("340282"))), HasSubstr(warning));
  };
  struct Record {
    const ExampleUse& example;
    const char* key;  // Of the simulated application's store, with "/" written "%1".
    bool secondUser;  // Speaker 0 enrolled besides the owner.
    int speaker;
    int take;
    testing::Matcher<ProgramResult> outcome;
  };
  // The record of speaker ann is damaged twice. With bob enrolled as well, the scorer goes on with
  // him and rejects ann's own voice with a warning. With ann alone, nobody is left to score, so
  // there is no verdict and the command fails.
  const Record records[] = {
      {kExamples[0], "gmm:sec_storage_data%1zun%1enroll%1ghmm%1enroll_model.pb", false, 1, 5,
       FailsWithOneLine("no verdict: the GMM scorer got no score: " + gmmUnread)},
      {kExamples[2], "gmm:sec_storage_data%1zun%1enroll%1ghmm%1enroll_model.pb", false, 3, 4,
       otherAlone(1, "rejected", "the GMM is out, and the x-vector decided alone: " + gmmUnread)},
      {kExamples[3], "rvector:1:0:sec_storage_data%1zun%1iv%1tpl%1rvector_ta_model.pb", true, 1, 5,
       otherAlone(1, "rejected\n  best user ",
                  "a user was not scored: the trusted application gave no score for the "
                  "enrolled model of one of the users; is its record there damaged?")},
      {kExamples[4], "speaker:ann", true, 1, 5,
       otherAlone(1, "rejected\n  bob ",
                  "a user was not scored: the trusted application could not read its record of "
                  "speaker ann")},
      {kExamples[4], "speaker:ann", false, 1, 5,
       FailsWithOneLine("no verdict: the multi-speaker scorer got no score: the trusted "
                        "application scored none of the speakers; are their records there "
                        "damaged?")},
  };
  for (const Record& test : records) {
    SCOPED_TRACE(std::string(test.example.name) + " without its record " + test.key);
    EnrolOwner(test.example, true);
    if (test.secondUser) {
      const Words named = test.example.enrol.empty() ? Words{} : Words{"--user", "bob"};
      // Speaker 0 enrols, not speaker 3, who has to remain the stranger for ExpectIntact.
      ASSERT_THAT(Enroll(0, named), Prints(0, "enrolled"));
    }
    const std::string record = tee + "/" + test.key;
    const std::string whole = ReadFile(record);
    // Cuts the record to 50 bytes under its old key, so the application still finds it but cannot
    // use it.
    std::filesystem::resize_file(record, 50);
    EXPECT_THAT(Verify(test.speaker, test.take, test.example.verify), test.outcome);
    WriteFile(record, whole);
    ExpectIntact(test.example);
  }
  unsetenv("ZUN_SIM_TEE_STORE");
}

// A folder where a file should be, a configuration that cannot be read, and a list of users that
// cannot be read: each named where it lies, and no enrolment lost to it.
TEST_F(ZunHostFaults, NamesAFolderAConfigurationOrAListOfUsersThatCannotBeRead) {
  // The file has to go first, as a folder cannot be created over it.
  const auto folder = [](const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
  };
  // A lone opening brace is not valid JSON, but the file is there and can be opened.
  const auto text = [](const std::string& path) { WriteFile(path, "{"); };
  const auto remove = [](const std::string& path) { std::filesystem::remove(path); };
  // This list appears with the enrolment, so it is read and damaged after EnrolOwner.
  const std::string users = dir_ / "data/zun/zun_models_info.json";
  const std::string lost =
      " could not be read; is it damaged? Without this list, the engine "
      "recognises none of its users";
  struct Case {
    const ExampleUse& example;
    std::string file;
    std::function<void(const std::string&)> damage;
    std::string message;  // Follows the file's path.
  };
  const Case cases[] = {
      {kExamples[0], models_.Path() + "zun_model_03.pb", folder, ": is a folder, not a model"},
      {kExamples[1], models_.Path() + "ivector/zun_model_04.pb", folder,
       ": is a folder, not a model"},
      {kExamples[2], models_.Path() + "ivector/zun_model_07.pb", folder,
       ": is a folder, not a model"},
      {kExamples[1], models_.ConfigPath(), folder, ": is a folder, not a configuration"},
      {kExamples[1], models_.ConfigPath(), text, " could not be read; is it damaged?"},
      {kExamples[1], models_.ConfigPath(), remove, ": this configuration is missing"},
      {kExamples[3], users, folder, ": is a folder, not a list of users"},
      {kExamples[3], users, text, lost},
      {kExamples[4], users, folder, ": is a folder, not a list of users"},
      {kExamples[4], users, text, lost},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.example.name) + ": " + test.file);
    EnrolOwner(test.example);
    const std::string whole = ReadFile(test.file);
    test.damage(test.file);
    const std::string named = std::filesystem::path(test.file).lexically_normal().string();
    EXPECT_THAT(Verify(1, 5, test.example.verify), FailsWithOneLine(named + test.message));
    // An enrolment would leave the engine a list of one, without the owner.
    Words enrol = {"enroll", Take(3, 0), Take(3, 1), Take(3, 2)};
    if (!test.example.enrol.empty()) enrol.insert(enrol.end(), {"--user", "bob"});
    EXPECT_THAT(Run(enrol), FailsWithOneLine(named + test.message));
    // Where the damage put a folder in the file's place, writing to that path would fail, so the
    // folder is removed first. Where the file is simply absent, remove_all does nothing.
    std::filesystem::remove_all(test.file);
    WriteFile(test.file, whole);
    ExpectIntact(test.example);
  }
}

// Cases where an earlier zun-host took a rejection for a failure, or a failure for a rejection.
TEST_F(ZunHostFaults, ReportsEachVerdictAsTheEngineGaveIt) {
  // With no warning named, standard error has to be empty; an empty string as a mere substring
  // would match anything. Both arms are spelled out as one Matcher type, which the conditional
  // operator needs.
  const auto rejected = [](const std::string& warning) {
    return FieldsAre(1, StartsWith("rejected"),
                     warning.empty() ? testing::Matcher<std::string>(Eq(""))
                                     : testing::Matcher<std::string>(HasSubstr(warning)));
  };
  // After learning, a rejection carries no valid score.
  for (const char* scorer : {"xvector_plda", "fused"}) {
    SCOPED_TRACE(scorer);
    // These configurations come from the model directory and not from the examples, so UseExample
    // is not called and the enrolments are cleared by hand below.
    WriteFile(models_.ConfigPath(), ReadFile(models_.Path() + "scorers/" + scorer + ".json"));
    models_.Override({{"EngineConfig.EnableAutoLearn", "true"}});
    std::filesystem::remove_all(dir_ / "data");
    ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
    for (const int take : {3, 4, 5}) {
      EXPECT_THAT(Verify(1, take, {"--learn", "--confident"}), Prints(0, "accepted"));
    }
    EXPECT_THAT(Verify(3, 5), rejected(""));
  }
  // The GMM's figures stay as they were when a recording is verified twice.
  UseExample("gmm");
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  EXPECT_THAT(Verify(3, 5), rejected(""));
  EXPECT_THAT(Verify(3, 5), rejected(""));
  // A GMM enrolment, where the other scorers find nobody.
  UseExample("fused", false);
  // UseExample was told to keep the data directory, so the GMM enrolment made just above is still
  // there, without one for the x-vector.
  EXPECT_THAT(Verify(3, 5), rejected("x-vector is out, and the GMM decided alone: " +
                                     dir_ / "data: nobody is enrolled with the x-vector"));
  // And an x-vector enrolment, where the r-vector scorer does.
  UseExample("xvector");
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  UseExample("rvector", false);
  EXPECT_THAT(Verify(1, 5), FailsWithOneLine("r-vector scorer got no score: " +
                                             dir_ / "data: nobody is enrolled"));
  // One level throughout, after a moment of silence, leaves the network nothing to look at.
  std::vector<int16_t> level(2 * 16000, 1000);
  // The first 320 samples, 20 ms at 16 kHz, are silent and the rest is 1000 throughout. Unlike a
  // file of zeros, which is refused for holding no speech, this recording gets as far as the
  // scorer.
  std::fill_n(level.begin(), 320, 0);
  UseExample("rvector");
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  EXPECT_THAT(Run({"verify", File("level.wav", Wav(level))}),
              FailsWithOneLine("r-vector scorer got no score: the engine found nothing to score"));
  // With its models in the trusted application, a stranger is only rejected.
  setenv("ZUN_SIM_TEE_STORE", (dir_ / "tee").c_str(), 1);
  UseExample("rvector");
  models_.Override({{"EngineConfig.AlgModelInSafeZone", "true"}});
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  EXPECT_THAT(Verify(1, 5), Prints(0, "accepted"));
  EXPECT_THAT(Verify(3, 5), rejected(""));
  unsetenv("ZUN_SIM_TEE_STORE");
}

TEST_F(ZunHost, SaysWhenTheMultiSpeakerScorerHasNoRoomLeft) {
  UseExample("multi_speaker");
  std::filesystem::create_directories(dir_ / "data");
  const Example::EngineLog log(false);
  Example::Host host(
      {.modelDir = models_.Path(), .dataDir = dir_ / "data", .threshold = 30, .log = &log});
  // Every user is enrolled with the same voice, which shows that the limit counts ids and not
  // different speakers.
  const auto takes = [&] {
    return std::vector{Example::ReadWav(Take(1, 0)), Example::ReadWav(Take(1, 1)),
                       Example::ReadWav(Take(1, 2))};
  };
  constexpr int kRoom = 128;
  // The ids user0 to user127 fill the 128 places. A failure among them stops the test, as the
  // refusal of the 129th would then prove nothing.
  for (int user = 0; user < kRoom; ++user) {
    ASSERT_NO_THROW(host.Enroll(takes(), "user" + std::to_string(user)));
  }
  EXPECT_THAT([&] { host.Enroll(takes(), "one more"); },
              testing::ThrowsMessage<std::runtime_error>(HasSubstr("no room for another user")));
}

// Options that the scorer in use would ignore, and files that are no recordings to verify.
TEST_F(ZunHost, RefusesWhatItCannotUse) {
  UseExample("rvector");
  EXPECT_THAT(Enroll(1, {"--user", "ann"}), FailsWithOneLine("would ignore --user"));
  ASSERT_THAT(Enroll(1), Prints(0, "enrolled"));
  EXPECT_THAT(Verify(1, 5, {"--threshold", "30"}), FailsWithOneLine("would ignore --threshold"));
  EXPECT_THAT(Verify(1, 5, {"--sensibility", "1"}), FailsWithOneLine("would ignore --sensibility"));
  UseExample("gmm");
  EXPECT_THAT(Enroll(1, {"--user", "ann"}), FailsWithOneLine("would ignore --user"));
  // UseExample has cleared the enrolments, so the option has to be refused before the empty data
  // directory is noticed.
  EXPECT_THAT(Verify(1, 5, {"--threshold", "30"}), FailsWithOneLine("would ignore --threshold"));

  const std::string wav = Wav(Speak(1, 0, 5));
  EXPECT_THAT(Run({"verify", File("empty.wav", "")}), FailsWithOneLine("empty.wav: is empty"));
  // Forty bytes of the header and four zeros where the size of the samples belongs: a complete WAV
  // header that announces no data, and so a different fault from the empty file above.
  EXPECT_THAT(Run({"verify", File("header.wav", wav.substr(0, 40) + std::string(4, '\0'))}),
              FailsWithOneLine("header.wav: holds no samples"));
  // The same samples in another format that the library of sound files reads: a Sun/NeXT file,
  // whose header and samples are big-endian.
  std::string au = ".snd";
  // The five words after the four-byte mark make a header of 4 + 5 * 4 = 24 bytes, which is the
  // first word. Then come an unknown data size, the code for 16-bit linear samples, the rate and
  // one channel.
  for (const uint32_t word : {24U, 0xFFFFFFFFU, 3U, 16000U, 1U}) {
    // Writes the highest byte first: 16000, which is 0x3E80, becomes 00 00 3E 80.
    for (int shift = 24; shift >= 0; shift -= 8) au += static_cast<char>(word >> shift);
  }
  for (const int16_t sample : Speak(1, 0, 5)) {
    // The sample is made unsigned before the shift, so that no sign bits come in: -2 is 0xFFFE and
    // gives the bytes FF and FE.
    au += static_cast<char>(static_cast<uint16_t>(sample) >> 8);
    au += static_cast<char>(sample);
  }
  File("take.au", au);
  EXPECT_THAT(Run({"verify", dir_ / "take.au"}), FailsWithOneLine("take.au: is not a WAV file"));
  EXPECT_THAT(RunProgram({ZUN_MODEL_TOOL, dir_ / "absent", dir_ / "models"}),
              FieldsAre(2, "", HasSubstr("zun-model-tool: ")));
}

TEST_F(ZunHostFaults, NamesADataDirectoryThatItCannotWrite) {
  // Permissions hold nobody back who runs as root, so then zun-host runs as another user.
  const bool root = geteuid() == 0;
  const uid_t runner = root ? 65534 : geteuid();
  if (root && !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "skipped: no setpriv";
  const Words asRunner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // The library opens the simulated device from the build tree, so a copy of the program would not
  // do.
  Words probe = asRunner;
  // A trial run as the other user. Should a folder above the program be closed to that user, the
  // commands below would all fail for a reason that has nothing to do with the data directory.
  probe.insert(probe.end(), {ZUN_HOST, "--help"});
  if (root && RunProgram(probe).status != 0) {
    GTEST_SKIP() << "skipped: user 65534 cannot reach " << ZUN_HOST
                 << ": a folder above the build tree is closed to other users";
  }
  // The other user must be able to enter both directories and read in them.
  for (const std::string& dir : {dir_.Path(), models_.Path()}) chmod(dir.c_str(), 0755);
  const std::string data = dir_ / "data";
  const auto runAs = [&](Words words, const Words& options) {
    words.insert(words.begin(), {ZUN_HOST, "--models", models_.Path(), "--data", data});
    // setpriv starts the program that follows its own options, so it has to stand before zun-host,
    // which was put in front just above.
    if (root) words.insert(words.begin(), asRunner.begin(), asRunner.end());
    words.insert(words.end(), options.begin(), options.end());
    return RunProgram(words);
  };
  const auto own = [&](uid_t user) {
    // The iterator yields what is inside the directory but not the directory itself, which is why
    // that one is changed separately below. lchown changes a link and not its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
      ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
    }
    ASSERT_EQ(chown(data.c_str(), user, user), 0);
  };
  const auto lock = [&](const std::vector<std::string>& folders, mode_t mode) {
    for (const std::string& folder : folders) ASSERT_EQ(chmod((dir_ / folder).c_str(), mode), 0);
  };
  for (const ExampleUse& example : kExamples) {
    SCOPED_TRACE(example.name);
    UseExample(example.name);
    // A new data directory, in which the engine cannot make its folders.
    Words enrolOwner = {"enroll", Take(1, 0), Take(1, 1), Take(1, 2)};
    enrolOwner.insert(enrolOwner.end(), example.enrol.begin(), example.enrol.end());
    std::filesystem::create_directory(data);
    // The folder belongs to the user who runs the command, so the missing write permission is the
    // sole obstacle and "read-only" the right answer.
    own(runner);
    lock({"data"}, 0555);
    EXPECT_THAT(runAs(enrolOwner, {}),
                FailsWithOneLine("data: the engine cannot write here: this folder is read-only"));
    lock({"data"}, 0755);
    if (root) {
      // The opposite case: the mode allows its owner to write, but the owner is now root. Giving
      // files to another user takes root, so this part is left out otherwise.
      own(0);
      EXPECT_THAT(runAs(enrolOwner, {}),
                  FailsWithOneLine(
                      "data: the engine cannot write here: this folder belongs to another user"));
    }
    std::filesystem::remove_all(data);

    // One that is enrolled serves verifications all the same.
    EnrolOwner(example);
    // EnrolOwner ran as the user of the test process, so its files are handed over before the
    // other user works with them.
    own(runner);
    // Verification must manage without writing here. The matcher leaves standard error open, so a
    // warning is allowed.
    lock({"data", "data/zun"}, 0555);
    EXPECT_THAT(runAs({"verify", Take(1, 5)}, example.verify),
                FieldsAre(0, StartsWith("accepted"), testing::_));
    lock({"data", "data/zun"}, 0755);
    // The engine answers a commit that it could not store with no more than "failed".
    const std::string models = std::string("data/zun/enroll/") + example.modelFolder;
    lock({models}, 0555);
    EXPECT_THAT(
        runAs({"enroll", Take(3, 0), Take(3, 1), Take(3, 2)},
              example.enrol.empty() ? Words{} : Words{"--user", "bob"}),
        FailsWithOneLine(models + ": the engine cannot write here: this folder is read-only"));
    lock({models}, 0755);
    // Only the multi-speaker example has enrol options, so it alone has a user "ann" to delete.
    if (!example.enrol.empty()) {
      Words folders;
      // Collected anew from the disk, as paths below the fixture's directory, which is the form
      // that `lock` expects.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (entry.is_directory()) folders.push_back(entry.path().lexically_relative(dir_.Path()));
      }
      lock(folders, 0555);
      EXPECT_THAT(runAs({"delete", "ann"}, {}), FailsWithOneLine(": the engine cannot write here"));
      lock(folders, 0755);
    }
    // ExpectIntact runs zun-host as the user of the test process again, so the files go back to
    // that user. It also shows that the refused enrolment and deletion changed nothing.
    own(geteuid());
    ExpectIntact(example);
  }
  // Files that the engine may not read, where each would be damaged.
  EnrolOwner(kExamples[1]);
  own(runner);
  for (const std::string& file :
       {models_.Path() + "ivector/zun_model_04.pb", models_.Path() + "ivector/zun_model_07.pb",
        models_.ConfigPath(), data + "/zun/enroll/ivector/enroll_model.pb"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    // The exit status may be 1 or 2 here. What counts is the explanation: it has to speak of
    // permission, and must not send the user looking for damage.
    EXPECT_THAT(
        runAs({"verify", Take(3, 5)}, {}),
        FieldsAre(testing::AnyOf(1, 2), testing::_,
                  AllOf(HasSubstr("the engine may not read it"), Not(HasSubstr("damaged")))));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  }
  own(geteuid());
  ExpectIntact(kExamples[1]);
}

TEST_F(ZunHostFaults, WaitsForNoOtherProcessOnItsDataDirectory) {
  EnrolOwner(kExamples[0]);
  // What an engine in another process holds: the folder that it writes in.
  const int lock = open((dir_ / "data/zun").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A lock from flock belongs to this opening of the folder, so another process that opens the
  // folder itself runs into it. zun-host has to report that at once; if it waited for the lock,
  // this test would hang, as the lock is released after the command returns.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  EXPECT_THAT(Verify(1, 5), FailsWithOneLine(dir_ / "data is in use by another process"));
  close(lock);
  ExpectIntact(kExamples[0]);
}

TEST_F(ZunHostFaults, RefusesATakeWithoutSpeechAndAFileCutShort) {
  std::vector<int16_t> nearSilence(2 * 16000);
  // Gives -1, 0, 1 over and over: almost silent but not all zeros, so a check for plain zeros
  // would let it through.
  for (size_t i = 0; i < nearSilence.size(); ++i) nearSilence[i] = static_cast<int16_t>(i % 3) - 1;
  const std::string quiet = File("quiet.wav", Wav(nearSilence));
  const std::string whole = Wav(Speak(1, 0, 6));
  // Half of the bytes are missing while the header still announces them all.
  const std::string cut = File("cut.wav", whole.substr(0, whole.size() / 2));
  for (const ExampleUse& example : kExamples) {
    SCOPED_TRACE(example.name);
    EnrolOwner(example);
    Words enrol = {"enroll", Take(1, 0), quiet, Take(1, 2)};
    enrol.insert(enrol.end(), example.enrol.begin(), example.enrol.end());
    EXPECT_THAT(Run(enrol),
                FailsWithOneLine("quiet.wav (take 2) holds too little speech to enrol"));
    // Position 0 is the command, so position 2 is the second take, which was the quiet one.
    enrol[2] = cut;
    EXPECT_THAT(Run(enrol), FailsWithOneLine("cut.wav: is cut short"));
    Words verify = {"verify", cut};
    verify.insert(verify.end(), example.verify.begin(), example.verify.end());
    EXPECT_THAT(Run(verify), FailsWithOneLine("cut.wav: is cut short"));
    ExpectIntact(example);
  }
}

// The check must never refuse a take of real speech.
TEST(RealSpeech, ZunHostFindsEnoughSpeechInEveryTake) {
  const std::string speech = SourcePath("../shared/speech");
  if (!std::filesystem::exists(speech)) GTEST_SKIP() << "skipped: no recordings in " << speech;
  int takes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(speech)) {
    if (entry.path().extension() != ".wav") continue;
    ++takes;
    // Measures the speech in process, with the same limit that decides whether a take may be
    // enrolled.
    EXPECT_GE(Example::SpeechSeconds(*Example::ReadWav(entry.path())),
              Example::kMinEnrolmentSpeechSeconds)
        << entry.path();
  }
  // A folder without any recording would otherwise pass with nothing checked.
  EXPECT_GT(takes, 0);
}

const std::map<std::string, Scorer> kToolsScorers = {{"gmm", kGmmScorer},
                                                     {"xvector", kXvectorPldaScorer},
                                                     {"fused", kFusedScorer},
                                                     {"rvector", kRvectorScorer},
                                                     {"multi_speaker", kMultiSpeakerScorer}};

// Every scorer, learning or not, with its models here or in the trusted application, over recorded
// speech that the test models never heard: each trial of a phrase is every speaker's takes 5 to 9,
// in order, each verified twice in a row. The engine rejects many, and scores them all. Then the
// failures of the table above must still show.
TEST(RealSpeech, ZunHostTellsEveryRejectionFromAFailure) {
  const std::filesystem::path speech = SourcePath("../shared/speech/trial");
  if (!std::filesystem::exists(speech)) GTEST_SKIP() << "skipped: no recordings in " << speech;
  std::vector<std::filesystem::path> speakers;
  for (const auto& entry : std::filesystem::directory_iterator(speech)) {
    if (entry.is_directory()) speakers.push_back(entry.path());
  }
  // A directory is listed in no particular order. Sorting keeps the choice of owners the same from
  // run to run.
  std::ranges::sort(speakers);
  const auto take = [&](size_t speaker, const std::string& phrase, int number) {
    // The index wraps around, so callers may count past the last speaker: with 12 speakers, index
    // 14 is speaker 2.
    return Example::ReadWav(speakers[speaker % speakers.size()] /
                            (phrase + "_0" + std::to_string(number) + ".wav"));
  };
  const std::string kPhrases[] = {"phrase", "phrase2", "phrase3", "phrase4"};
  size_t trial = 0;
  for (const ExampleUse& example : kExamples) {
    for (const bool learns : {false, true}) {
      for (const bool inTa : {false, true}) {
        SCOPED_TRACE(std::string(example.name) + (learns ? ", learning" : "") +
                     (inTa ? ", in the trusted application" : ""));
        // The model tool's configurations, which learn what they are offered.
        const ModelDir models(kToolsScorers.at(example.name));
        // Models trained on synthetic voices give real ones high scores. These thresholds
        // reject about half of them.
        constexpr double kThreshold = 140;
        if (std::string(example.name) != "gmm") {
          // The same value as kThreshold, which reaches the multi-speaker scorer as an option of
          // the host instead.
          models.Override({{"ModelConfig.Xvector[0].EnrollModelThreshold", "[[140, 140, 140]]"},
                           {"ModelConfig.Xvector[0].LearnModelThreshold", "[[140, 140, 140]]"}});
        }
        models.Override({{"EngineConfig.AlgModelInSafeZone", inTa ? "true" : "false"},
                         {"EngineConfig.EnableAutoLearn", learns ? "true" : "false"},
                         {"AutoLearnerConfig.Gmm.LowPcmConfigNumForTrain", "1"},
                         {"AutoLearnerConfig.Xvector.LowPcmConfigNumForTrain", "1"}});
        const TempDir dir;
        // Made anew for each configuration, so that it starts with an empty store. The four
        // phrases below have their own data directories but share this store.
        const Sim::TeeControl tee(dir / "tee");
        const Example::EngineLog log(false);
        // Opens a new host on the given data directory, so a second call for the same phrase has
        // to load what the first one stored. The host holds a pointer to `log`, which therefore
        // has to outlive it. Only the multi-speaker example gets a threshold.
        const auto start = [&](const std::string& data) {
          std::filesystem::create_directories(data);
          return Example::Host(
              {.modelDir = models.Path(),
               .dataDir = data,
               .threshold = example.verify.empty() ? std::nullopt : std::optional(kThreshold),
               .log = &log});
        };
        // Each phrase has an owner, a different one in each configuration.
        ++trial;
        // The phrase's position is taken from its address, so the argument must be an element of
        // kPhrases itself and not a copy. In the first trial the owners of the four phrases are
        // speakers 1 to 4, in the second 2 to 5.
        const auto owner = [&](const std::string& phrase) {
          return trial + static_cast<size_t>(&phrase - std::data(kPhrases));
        };
        // Before the trusted application holds anybody.
        EXPECT_THAT(start(dir / "nobody").Verify(take(trial, kPhrases[0], 5)).noScore,
                    HasSubstr("nobody is enrolled"));
        for (const std::string& phrase : kPhrases) {
          ASSERT_NO_THROW(
              start(dir / phrase)
                  .Enroll({take(owner(phrase), phrase, 0), take(owner(phrase), phrase, 1),
                           take(owner(phrase), phrase, 2)},
                          example.enrol.empty() ? "" : "ann"));
          // The owner first, whom the engine may learn.
          Example::Host host = start(dir / phrase);
          for (size_t speaker = 0; speaker < speakers.size(); ++speaker) {
            for (int number = 5; number < 10; ++number) {
              // `speaker` counts from the owner, so 0 is the owner and the others follow in sorted
              // order.
              const Example::Utterance attempt = take(owner(phrase) + speaker, phrase, number);
              for (int time = 0; time < 2; ++time) {
                // An empty `noScore` means that the attempt was scored. Whether it was accepted is
                // not checked, as many rejections are expected.
                EXPECT_EQ(host.Verify(attempt).noScore, "")
                    << phrase << ", speaker " << speaker << ", take " << number;
                if (learns) host.Learn(speaker == 0);
              }
            }
          }
        }
        // What the failures table above injects.
        const std::string name = example.name;
        const std::string network = models.Path() + "ivector/zun_model_07.pb";
        const std::string ubm = models.Path() + "zun_model_03.pb";
        for (const std::string& model : {network, ubm}) {
          // Skips a model that the scorer does not use: the GMM has no network, and the background
          // model matters to the GMM and the fused scorer alone. Damage to an unused file would
          // cause no failure to look for.
          if ((name == "gmm" && model == network) ||
              (name != "gmm" && name != "fused" && model == ubm)) {
            continue;
          }
          const std::string whole = ReadFile(model);
          WriteFile(model, whole.substr(0, 100));
          // Otherwise the fused scorer asks the GMM only about some of those whom it rejects.
          models.Override({{"EngineConfig.EnableGmmVerifyResult", "false"}});
          // Taken by reference from the array, as `owner` requires. The last phrase is the one
          // enrolled most recently in the shared store.
          const std::string& phrase = std::data(kPhrases)[std::size(kPhrases) - 1];
          const Example::Verdict verdict =
              start(dir / phrase).Verify(take(owner(phrase), phrase, 5));
          // The fused scorer goes on with the other.
          const bool fusedOnOne = name == "fused";
          EXPECT_NE((fusedOnOne ? verdict.scorerOut : verdict.noScore), "") << model;
          WriteFile(model, whole);
        }
      }
    }
  }
}

TEST_F(ZunHost, KeyStoreRefusesWhatWasChangedOrHasAnotherKey) {
  Example::AesGcmListener listener(File("key", std::string(32, 'a')));
  Example::AesGcmListener stranger(File("other key", std::string(32, 'b')));
  std::string plain = "a recording";
  // The bytes belong to `plain`, so the pointer's deleter does nothing, and the string has to stay
  // alive and unchanged while `in` is in use.
  const std::shared_ptr<char> in(plain.data(), [](char*) {});
  std::shared_ptr<char> sealed, again, out;
  uint32_t sealedSize = 0, size = 0;
  ASSERT_EQ(listener.Encrypt(in, plain.size(), sealed, sealedSize), 0);
  ASSERT_EQ(listener.Encrypt(in, plain.size(), again, size), 0);
  // The same text must not give the same bytes twice. AES-GCM loses its protection when a nonce is
  // used again under one key, and equal results would be the sign of that.
  EXPECT_NE(std::string(sealed.get(), sealedSize), std::string(again.get(), size));

  EXPECT_NE(stranger.Decrypt(sealed, sealedSize, out, size), 0);
  // Tries every shorter length, from 0 up, and one flipped bit in each byte, so that no part of
  // the sealed data goes unchecked.
  for (uint32_t i = 0; i < sealedSize; ++i) {
    EXPECT_NE(listener.Decrypt(sealed, i, out, size), 0) << "cut at " << i;
    sealed.get()[i] ^= 1;
    EXPECT_NE(listener.Decrypt(sealed, sealedSize, out, size), 0) << "changed at " << i;
    // Flipping the same bit again restores the byte, so there is never more than one change at a
    // time and the data is whole after the loop.
    sealed.get()[i] ^= 1;
  }
  // The unchanged data must still open, or the refusals above would prove nothing.
  ASSERT_EQ(listener.Decrypt(sealed, sealedSize, out, size), 0);
  EXPECT_EQ(std::string(out.get(), size), plain);
}

// Two speakers with their last takes swapped: one attempt in five is on the wrong side of the gap.
TEST(ZunTrial, CountsTheErrorsThatWerePlanted) {
  const ModelDir models(kGmmScorer,
                        {{"ModelConfig.Gmm[0].EnrollModelThreshold", "[[21, 20, 19]]"}});
  const TempDir speech;
  for (const int speaker : {0, 1}) {
    for (int take = 0; take < 10; ++take) {
      // Take 9 in each speaker's folder is the other speaker's voice. Of the five attempts, takes
      // 5 to 9, one by the supposed owner is then a stranger and one by the supposed stranger is
      // the owner: 1 in 5 on both sides, hence 20.0 %.
      WriteFile(speech / (std::to_string(speaker) + "/phrase_0" + std::to_string(take) + ".wav"),
                Wav(Speak(take == 9 ? 1 - speaker : speaker, 0, take)));
    }
  }
  // Each configuration has its own line of output, which begins with its file name without the
  // extension, as multi_speaker.json shows.
  EXPECT_THAT(RunProgram({ZUN_TRIAL, models.Path(), speech.Path(), models.ConfigPath(),
                          models.Path() + "scorers/multi_speaker.json"}),
              FieldsAre(0, "zun_domainDict_03 EER 20.0 %\nmulti_speaker EER 20.0 %\n", ""));
}

}  // namespace
}  // namespace Tonmerk::Testing
