#pragma once

#include "backend/npu/library_npu_implementor.h"

namespace Tonmerk::Speech::Utils {

// The back-end over the maker's AI runtime, which takes a model by its path or from memory.
class QuroNpuImplementor final : public LibraryNpuImplementor {
 public:
  explicit QuroNpuImplementor(const ComputerConfig& config);

 private:
  bool OpenLibrary(SharedLibrary& library) override;
  const NpuRunApi& RunApi() const override { return api_; }
  bool CheckModelFile() override;
  NpuModelManager* CreateModelMgr() override;
  bool LoadModel(NpuModelManager* manager) override;
  bool CreateBuffer(NpuNetwork& network) override;

  bool LoadModelFromFile(NpuModelManager* manager) const;
  bool LoadModelFromMem(NpuModelManager* manager) const;

  QuroApi api_;
};

}  // namespace Tonmerk::Speech::Utils
