#pragma once

#include "backend/npu/library_npu_implementor.h"

namespace Tonmerk::Speech::Utils {

// The back-end over the external inference library that the configuration names.
class ThirdNpuImplementor final : public LibraryNpuImplementor {
 public:
  explicit ThirdNpuImplementor(const ComputerConfig& config);

 private:
  bool OpenLibrary(SharedLibrary& library) override;
  const NpuRunApi& RunApi() const override { return api_; }
  bool CheckModelFile() override;
  NpuModelManager* CreateModelMgr() override;
  bool LoadModel(NpuModelManager* manager) override;
  bool CreateBuffer(NpuNetwork& network) override;

  ThirdApi api_;
};

}  // namespace Tonmerk::Speech::Utils
