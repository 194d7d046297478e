/*
 * Checks the exact bytes of a saved x-vector model, and the names under which its trusted
 * counterpart is stored. The file tests compare against bytes spelled out here, so a changed
 * layout shows even if Save and Load still agree with each other. Damaged files, unfit values and
 * failing disk calls must leave the earlier model or file untouched. The trusted test reads its
 * results back from the simulated TEE.
 */
#include <cmath>

#include "embedding/xvector/xvector_ca_model.h"
#include "support/faulty_file_system.h"
#include "support/log_capture.h"
#include "xvector_fixture.h"

namespace Tonmerk::Zun {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using Testing::FaultyFileSystem;

// The s suffix keeps the embedded zero bytes, where a plain C string would end. The last four
// bytes are the value count, 2, low byte first.
const std::string kHeader = "FV \x04\x02\0\0\0"s;
// Little-endian floats: 0x3f800000 is 1 and 0xc0000000 is -2.
const std::string kOneAndMinusTwo = "\0\0\x80\x3f\0\0\0\xc0"s;

void Fill(XvectorModel& model, std::vector<float> values) {
  // The size must be read before the move, which may leave the vector empty.
  model.expectedDim = values.size();
  model.embedding = std::move(values);
}

TEST(XvectorModelFile, HasAFixedLayoutAndNamesItsModel) {
  const Testing::TempDir dir;
  XvectorModel saved;
  Fill(saved, {1, -2});
  EXPECT_EQ(saved.Save(""), ERROR_CODE_FAILED);
  saved.directory = dir.Path();
  saved.name = "a.pb";
  ASSERT_EQ(saved.Save(""), ERROR_CODE_SUCCESS);
  EXPECT_EQ(Testing::ReadFile(dir / "a.pb"), kHeader + kOneAndMinusTwo);

  XvectorModel loaded;
  loaded.expectedDim = 2;
  ASSERT_EQ(loaded.Load(dir / "a.pb"), ERROR_CODE_SUCCESS);
  EXPECT_THAT(loaded.embedding, ElementsAre(1, -2));
  EXPECT_EQ(loaded.name, "a.pb");
}

TEST(XvectorModelFile, ADamagedOneLeavesTheModelAsItWas) {
  // In order: an empty file, one byte short, four bytes too many, a wrong first token, a count of
  // 0x7fffffff, a NaN (0x7fc00000) and minus infinity (0xff800000).
  const std::pair<std::string, const char*> cases[] = {
      {"", "out of range"},
      {kHeader + kOneAndMinusTwo.substr(1), "out of range"},
      {kHeader + kOneAndMinusTwo + "more", "out of range"},
      {"DV \x04\x02\0\0\0"s + kOneAndMinusTwo, "first token"},
      {"FV \x04\xff\xff\xff\x7f"s + kOneAndMinusTwo, "second token"},
      {kHeader + "\0\0\x80\x3f\0\0\xc0\x7f"s, "values are damaged"},
      {kHeader + "\0\0\x80\xff\0\0\0\0"s, "values are damaged"},
  };
  const Testing::TempDir dir;
  for (const auto& [bytes, complaint] : cases) {
    const Testing::LogCapture log;
    Testing::WriteFile(dir / "a.pb", bytes);
    XvectorModel model;
    // Two values, like the count in the header, so a differing dimension cannot be what makes Load
    // fail.
    Fill(model, {7, 8});
    EXPECT_EQ(model.Load(dir / "a.pb"), ERROR_CODE_FAILED);
    EXPECT_TRUE(log.Contains(complaint)) << complaint;
    EXPECT_THAT(model.embedding, ElementsAre(7, 8));
  }
}

TEST(XvectorModelFile, AFailedSaveSaysSoAndKeepsTheOldModel) {
  const Testing::TempDir dir;
  const std::string before = kHeader + kOneAndMinusTwo;
  Testing::WriteFile(dir / "a.pb", before);
  XvectorModel model;
  model.expectedDim = 2;
  for (const std::vector<float>& unfit : {std::vector<float>{1, 2, 3}, {1, NAN}}) {
    model.embedding = unfit;
    EXPECT_EQ(model.Save(dir / "a.pb"), ERROR_CODE_FAILED);
  }
  // These values fit expectedDim and are finite, so only the failing disk call can make the saves
  // below fail.
  model.embedding = {3, 4};
  for (const auto call : {FaultyFileSystem::kCreate, FaultyFileSystem::kWrite,
                          FaultyFileSystem::kSync, FaultyFileSystem::kRename}) {
    FaultyFileSystem disk(dir.Path());
    disk.FailEvery(call);
    EXPECT_EQ(model.Save(dir / "a.pb"), ERROR_CODE_FAILED) << call;
  }
  EXPECT_EQ(Testing::ReadFile(dir / "a.pb"), before);
  // A failed save must not leave a temporary file beside the old model either.
  EXPECT_THAT(Testing::ListFiles(dir.Path()), ElementsAre("a.pb"));
}

using XvectorTrustedModel = XvectorFixture;

TEST_F(XvectorTrustedModel, IsFiledByItsScorerAndKind) {
  const auto save = [](AlgType type, const std::string& name, float value = 1) {
    XvectorCaModel model(type);
    Fill(model, std::vector<float>(280, value));
    model.directory = "dir/";
    model.name = name;
    model.userIndex = 3;
    model.textIndex = 1;
    model.modelId = "sixteen-byte-id!";
    return model.Save("");
  };
  for (const auto& [name, modelType] : {std::pair("enroll_model.pb", 0U), {"17.pb", 1U}}) {
    for (const AlgType type : {ALG_TYPE_XVECTOR, ALG_TYPE_RVECTOR}) {
      ASSERT_EQ(save(type, name), ERROR_CODE_SUCCESS);
      // User 3, text 1 and the model type are packed a byte each: 3 << 16 | 1 << 8 | type, so
      // 0x030100 for the enrolled model and 0x030101 for the other.
      EXPECT_EQ(tee_.LastCommand().values[2].b, 0x030100U + modelType);
    }
  }
  EXPECT_EQ(save(ALG_TYPE_RVECTOR_MS, "enroll_model.pb"), ERROR_CODE_SUCCESS);
  // This comes before tee_.Fail, so the infinite values alone account for the error.
  EXPECT_EQ(save(ALG_TYPE_XVECTOR, "infinite.pb", INFINITY), ERROR_CODE_FAILED);
  tee_.Fail(Sim::TeeCall::kSave);
  EXPECT_EQ(save(ALG_TYPE_XVECTOR, "refused.pb"), ERROR_CODE_FAILED);

  EXPECT_THAT(
      tee_.Models(),
      ElementsAre("rvector:3:1:17.pb",
                  "rvector:3:1:sec_storage_data/zun/iv/tpl/rvector_ta_model.pb",
                  "speaker:sixteen-byte-id!", "xvector:dir/17.pb", "xvector:dir/enroll_model.pb"));
}

}  // namespace
}  // namespace Tonmerk::Zun
