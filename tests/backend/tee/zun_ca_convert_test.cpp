/*
 * Checks the conversions between the engine's own types and flat, fixed-size records. Good input
 * is converted and then spoiled one value at a time, so that a refusal can be put down to that
 * value. Layouts are compared as raw bytes, which pins the order of fields, the padding and the
 * little-endian numbers.
 */
#include "backend/tee/zun_ca_convert.h"

#include <cmath>
#include <string>

#include <gmock/gmock.h>

#include "backend/tee/ta_uuid.h"
#include "tee_fixture.h"

namespace Tonmerk::Zun::ZunCaConvert {
namespace {

using namespace std::string_literals;

template <typename Record>
std::string Bytes(const Record& record) {
  return {reinterpret_cast<const char*>(&record), sizeof(record)};
}

TEST(ZunCaConvert, ReadsOnlyValidMixturesAndTrustsNoLogDeterminant) {
  const GmmInfo model = RandomGmm(3, 5, 1);
  // The record is built anew for each call, so damage does not add up from case to case.
  const auto readAfter = [&model](auto damage) {
    const auto record = std::make_unique<GmmModelInfo>();
    EXPECT_TRUE(GmmInfoToGmmModelInfo(model, *record));
    damage(*record);
    return GmmModelInfoToGmmInfo(*record);
  };
  // The stored determinant is spoiled and the model still comes back equal, so the reader must not
  // pass that value on.
  EXPECT_EQ(readAfter([](GmmModelInfo& record) { record.logDets[1] = 77; }), model);
  for (const uint32_t count : {0U, 257U, UINT32_MAX}) {
    EXPECT_FALSE(readAfter([=](GmmModelInfo& record) { record.numMixtures = count; })) << count;
  }
  for (const uint32_t dim : {0U, 33U}) {
    EXPECT_FALSE(readAfter([=](GmmModelInfo& record) { record.dim = dim; })) << dim;
  }
  for (const double variance : {0.0, -1.0, std::nan(""), 9.9e-7, 3.1e-39}) {
    EXPECT_FALSE(readAfter([=](GmmModelInfo& record) { record.variances[2][4] = variance; }));
  }
  for (const double weight : {0.0, 1.0, 1.5, -0.5}) {
    EXPECT_FALSE(readAfter([=](GmmModelInfo& record) { record.weights[1] = weight; })) << weight;
  }
  // A zero weight passes once another one has doubled, so the 0.0 above is not refused merely for
  // being zero.
  EXPECT_TRUE(readAfter([](GmmModelInfo& record) {
    record.weights[0] = 0;
    record.weights[1] *= 2;
  }));
}

TEST(ZunCaConvert, RefusesAScoringRequestThatDoesNotFitItsRecord) {
  // The first case sits on the upper limits of 400 frames, 32 dimensions and 256 entries; each
  // later one breaks a single rule.
  const struct {
    int32_t frames, dim, topN, topRows;
    bool fits;
  } cases[] = {{400, 32, 256, 400, true}, {401, 32, 30, 401, false}, {0, 32, 30, 0, false},
               {9, 33, 30, 9, false},     {9, 32, 257, 9, false},    {9, 32, 30, 8, false}};
  for (const auto& c : cases) {
    const TopLists top{c.topN, std::vector<int32_t>(static_cast<size_t>(c.topN) * c.topRows)};
    const auto request = std::make_unique<GmmCaInfo>();
    EXPECT_EQ(
        GmmInfoConvertBuffer(RandomGmm(256, 32, 1), top, RandomFeatures(c.frames, c.dim), *request),
        c.fits)
        << c.frames << " x " << c.dim << ", top " << c.topN;
  }
}

TEST(ZunCaConvert, LaysOutEmbeddingsAndDescriptorsByteForByte) {
  // The values 1, 2 and 3 differ so that their order shows: the record's head holds them as 2, 1,
  // 3, the packed descriptor as 1, 2, 3.
  const ModelCommInfo descriptor{4, 1, 2, 3, ToTaModelId("sixteen-letters!")};
  const std::vector<float> values = {1.0F, -2.0F};
  const std::string valueBytes = "\0\0\x80\x3F\0\0\0\xC0"s;
  const std::string head = "\4\2\1\3sixteen-letters!"s;

  // The name fills 4 + 44 = 48 bytes, the length counts 8 bytes rather than 2 floats, and 8 + 1192
  // bytes are room for 300 floats.
  EXPECT_EQ(Bytes(*IvectorModelConvertToCaInfo("a//b", values, descriptor)),
            head + "a//b" + std::string(44, 0) + "\x08\0\0\0"s + valueBytes + std::string(1192, 0));
  EXPECT_EQ(Bytes(ConvertToModelCommCaInfo(std::string(33, 'n'), descriptor)),
            head + std::string(48, 0));
  const std::vector<std::byte> buffer = XvectorInfoToBuffer(values);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()),
            "\2\0\0\0"s + valueBytes);
  EXPECT_EQ(Bytes(PackDescriptor(descriptor)), "\4\0\0\0\1\2\3\0"s);
  EXPECT_EQ(FromTaModelId(descriptor.modelId), "sixteen-letters!");
  // Seventeen letters exceed the sixteen of an id, which then comes back empty rather than cut.
  EXPECT_EQ(FromTaModelId(ToTaModelId("seventeen-letters")), "");
}

TEST(TaUuid, IsReadFieldByField) {
  EXPECT_THAT(
      ParseUuid("01234567-89ab-cdef-f0e1-d2c3b4a59687"),
      testing::FieldsAre(0x01234567U, 0x89AB, 0xCDEF,
                         testing::ElementsAre(0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87)));
}

}  // namespace
}  // namespace Tonmerk::Zun::ZunCaConvert
