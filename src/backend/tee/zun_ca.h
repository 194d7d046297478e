#pragma once

#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_connection.h"

namespace Tonmerk::Zun {

// Turns each operation into one command. The engine reaches it through ZunCaFactory.
class ZunCa final : public IZunCa {
 public:
  // Null when there is no memory for it; a later call tries again.
  static ZunCa* GetInstance();

  // zun_ca.cpp
  ErrorCode InitializeContext(const std::string& taPath) override;
  void FinalizeContext() override;
  ErrorCode OpenContextSession() override;
  void CloseContextSession() override;
  bool CheckFileExist(const std::string& name, int32_t algType, int32_t modelType) override;
  bool IsAbsent(const std::string& name, int32_t algType, int32_t modelType) override;
  ErrorCode LoadTAModel(const std::string& name, int32_t algType, int32_t modelType,
                        uint32_t dimension) override;
  ErrorCode RemoveTAModel(const std::string& name, const ModelCommInfo& descriptor) override;
  std::optional<double> GmmGetScore(const std::string& name, double ubmLogLikelihood,
                                    const GmmInfo& ubm, const TopLists& topLists,
                                    const FeaturesInfo& features) override;
  ErrorCode GmmSaveModel(const std::string& name, const GmmInfo& model, int32_t modelType) override;
  std::optional<GmmInfo> GmmLoadModel(const std::string& name, int32_t modelType) override;

  // zun_ca_embedding.cpp
  ErrorCode XvectorSaveModel(const std::string& name, XvectorInfo info,
                             const ModelCommInfo& descriptor) override;
  std::optional<std::vector<std::vector<float>>> XvectorLoadModel(const std::string& name,
                                                                  size_t dimension) override;
  std::optional<XvectorScores> XvectorGetScore(std::span<const float> test,
                                               const XvectorModelInfo& request) override;
  std::optional<RvectorScores> RvectorGetScore(std::span<const float> test,
                                               const RvectorInfo& request) override;
  ErrorCode RemoveRvectorUser(uint32_t userIndex) override;
  ErrorCode SaveRvectorMsModel(const std::string& name, XvectorInfo info,
                               const ModelCommInfo& descriptor) override;
  ErrorCode RemoveRvectorMsModel(const std::string& name, const ModelCommInfo& descriptor) override;
  std::shared_ptr<RvectorMsCaScoreInfo> RvectorMsGetScore(std::span<const float> test,
                                                          const RvectorInfo& request) override;

 private:
  std::optional<bool> AskWhetherStored(const std::string& name, int32_t algType, int32_t modelType);

  TaConnection connection_;
};

}  // namespace Tonmerk::Zun
