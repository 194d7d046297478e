/*
 * Checks which model class the factory makes for each scorer, locally and in the trusted
 * environment, and that types without a model or algorithm of their own yield null.
 */
#include "algorithm/algorithm_factory.h"

#include <typeindex>

#include <gtest/gtest.h>

#include "algorithm/gmm/gmm_ca_model.h"
#include "embedding/multi_speaker/rvector_ms_ca_model.h"
#include "embedding/xvector/xvector_ca_model.h"
#include "embedding/xvector/xvector_model.h"

namespace Tonmerk::Zun {
namespace {

TEST(AlgorithmFactoryTest, AModelIsOfItsScorerAndStoredWhereAsked) {
  // X-vector and r-vector share both classes, so only the algType check below tells their models
  // apart.
  const struct {
    AlgType type;
    std::type_index local, trusted;
  } cases[] = {
      {ALG_TYPE_GMM, typeid(GmmModel), typeid(GmmCaModel)},
      {ALG_TYPE_XVECTOR, typeid(XvectorModel), typeid(XvectorCaModel)},
      {ALG_TYPE_RVECTOR, typeid(XvectorModel), typeid(XvectorCaModel)},
      {ALG_TYPE_RVECTOR_MS, typeid(XvectorModel), typeid(RvectorMsCaModel)},
  };
  for (const auto& [type, local, trusted] : cases) {
    for (const bool inTa : {false, true}) {
      const auto made = AlgorithmFactory::CreateModel(type, inTa);
      ASSERT_NE(made, nullptr) << type;
      const IModel& model = *made;
      // On a reference to a polymorphic object typeid gives the exact dynamic type, so a trusted
      // model cannot pass for the local class it derives from.
      EXPECT_EQ(inTa ? trusted : local, typeid(model)) << type;
      EXPECT_EQ(model.algType, type);
      EXPECT_EQ(model.isInTa, inTa) << type;
    }
  }
}

TEST(AlgorithmFactoryTest, TheFusedScorerIsOnlyAComponentAndUnknownTypesAreNothing) {
  for (const AlgType type : {ALG_TYPE_GMM_XVECTOR, AlgType{-1}, AlgType{5}}) {
    // The fused scorer can be had as a component, but like the unknown values -1 and 5 it has no
    // algorithm or model.
    EXPECT_EQ(AlgorithmFactory::CreateAlgComponent(type) != nullptr, type == ALG_TYPE_GMM_XVECTOR);
    EXPECT_EQ(AlgorithmFactory::CreateAlgorithm(type), nullptr);
    EXPECT_EQ(AlgorithmFactory::CreateModel(type, false), nullptr);
    EXPECT_EQ(AlgorithmFactory::CreateModel(type, true), nullptr);
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
