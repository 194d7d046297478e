#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/aes_gcm_listener.h"
#include "support/files.h"
#include "support/model_dir.h"
#include "support/programs.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

using testing::AllOf;
using testing::FieldsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

using Words = std::vector<std::string>;

auto Prints(int status, const std::string& start) {
  return FieldsAre(status, StartsWith(start), "");
}

auto FailsWithOneLine(const std::string& part) {
  return FieldsAre(2, "", AllOf(MatchesRegex("zun-host: [^\n]*\n"), HasSubstr(part)));
}

class ZunHost : public testing::Test {
 protected:
  void UseExample(const std::string& name) const {
    WriteFile(models_.ConfigPath(),
              ReadFile(SourcePath("examples/configurations/" + name + ".json")));
    std::filesystem::remove_all(dir_ / "data");
  }

  std::string File(const std::string& name, const std::string& bytes) const {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  std::string Take(int speaker, int take) const {
    return File(std::to_string(take) + ".wav", Wav(Speak(speaker, 0, take)));
  }

  ProgramResult Run(Words words, const Words& options = {}) const {
    words.insert(words.begin(), {ZUN_HOST, "--models", models_.Path(), "--data", dir_ / "data"});
    words.insert(words.end(), options.begin(), options.end());
    return RunProgram(words);
  }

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
  for (const char* example : {"rvector", "multi_speaker"}) {
    SCOPED_TRACE(example);
    UseExample(example);
    Words ids;
    for (const int speaker : {0, 1}) {
      const ProgramResult result = Enroll(speaker, {"--user", "user" + std::to_string(speaker)});
      ASSERT_THAT(result, FieldsAre(0, MatchesRegex("enrolled [a-z0-9]+\n"), ""));
      const size_t start = result.out.find(' ') + 1;
      ids.push_back(result.out.substr(start, result.out.size() - start - 1));
    }
    EXPECT_THAT(Verify(0, 5, threshold), Prints(0, "accepted " + ids[0] + "\n"));
    EXPECT_THAT(Verify(3, 5, threshold), Prints(1, "rejected\n"));

    ASSERT_THAT(Run({"delete", ids[0]}), Prints(0, "deleted"));
    EXPECT_THAT(Verify(0, 5, threshold), Prints(1, "rejected\n"));
    EXPECT_THAT(Verify(1, 5, threshold), Prints(0, "accepted " + ids[1] + "\n"));
  }
  // The multi-speaker scorer answers "accepted" to everybody, which must not get through.
  EXPECT_THAT(Verify(3, 5), FailsWithOneLine("--threshold"));
}

TEST_F(ZunHost, LearnsFromRecordingsThatItStoresEncrypted) {
  UseExample("xvector");
  models_.Override({{"EngineConfig.EnablePcmEncrypt", "true"}});
  const std::string key = File("key", std::string(32, 'k'));
  ASSERT_THAT(Enroll(1, {"--key", key}), Prints(0, "enrolled"));
  const auto score = [&] {
    const std::string out = Verify(1, 6).out;
    return std::stod(out.substr(out.find("score") + 5));
  };
  const double before = score();
  for (const int take : {3, 4, 5}) {
    EXPECT_THAT(Verify(1, take, {"--learn", "--key", key}), Prints(0, "accepted"));
  }
  EXPECT_NE(score(), before);

  const Words files = ListFiles(dir_ / "data");
  EXPECT_THAT(files, testing::Contains(testing::EndsWith(".pcm")));
  for (int take = 0; take <= 5; ++take) {
    const std::string excerpt = RawPcm(Speak(1, 0, take)).substr(16000, 64);
    for (const std::string& file : files) {
      EXPECT_EQ(ReadFile(dir_ / ("data/" + file)).find(excerpt), std::string::npos) << file;
    }
  }
}

TEST_F(ZunHost, ExplainsEachFailureInOneLine) {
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
  for (const char* model : {"ivector/zun_model_07.pb", "zun_model_03.pb"}) {
    std::filesystem::remove(models_.Path() + model);
    EXPECT_THAT(Verify(1, 5), FailsWithOneLine(model));
  }
  std::filesystem::remove(models_.Path() + "ivector/zun_model_05.pb");
  EXPECT_THAT(Enroll(1), FailsWithOneLine("a model is missing"));
  EXPECT_THAT(Enroll(1, {"--verbose"}).err, HasSubstr("/ZUN "));
  EXPECT_THAT(Run({"--help"}), FieldsAre(0, HasSubstr("Exit status"), ""));
}

TEST_F(ZunHost, KeyStoreRefusesWhatWasChangedOrHasAnotherKey) {
  Example::AesGcmListener listener(File("key", std::string(32, 'a')));
  Example::AesGcmListener stranger(File("other key", std::string(32, 'b')));
  std::string plain = "a recording";
  const std::shared_ptr<char> in(plain.data(), [](char*) {});
  std::shared_ptr<char> sealed, again, out;
  uint32_t sealedSize = 0, size = 0;
  ASSERT_EQ(listener.Encrypt(in, plain.size(), sealed, sealedSize), 0);
  ASSERT_EQ(listener.Encrypt(in, plain.size(), again, size), 0);
  EXPECT_NE(std::string(sealed.get(), sealedSize), std::string(again.get(), size));

  EXPECT_NE(stranger.Decrypt(sealed, sealedSize, out, size), 0);
  for (uint32_t i = 0; i < sealedSize; ++i) {
    EXPECT_NE(listener.Decrypt(sealed, i, out, size), 0) << "cut at " << i;
    sealed.get()[i] ^= 1;
    EXPECT_NE(listener.Decrypt(sealed, sealedSize, out, size), 0) << "changed at " << i;
    sealed.get()[i] ^= 1;
  }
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
      WriteFile(speech / (std::to_string(speaker) + "/phrase_0" + std::to_string(take) + ".wav"),
                Wav(Speak(take == 9 ? 1 - speaker : speaker, 0, take)));
    }
  }
  EXPECT_THAT(RunProgram({ZUN_TRIAL, models.Path(), speech.Path(), models.ConfigPath(),
                          models.Path() + "scorers/multi_speaker.json"}),
              FieldsAre(0, "zun_domainDict_03 EER 20.0 %\nmulti_speaker EER 20.0 %\n", ""));
}

}  // namespace
}  // namespace Tonmerk::Testing
