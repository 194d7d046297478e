#pragma once

#include <memory>

#include "backend/npu/npu_implementor.h"
#include "backend/npu/npu_network.h"
#include "backend/shared_library.h"

namespace Tonmerk::Speech::Utils {

// What the two back-ends have in common. They differ in how the library is found and in how a
// network gets into it; from there on a network is run and unloaded the same way.
class LibraryNpuImplementor : public INpuImplementor {
 public:
  NnetComputeStatus LoadLibrary() final;
  NnetComputeStatus LoadNpu() final;
  NnetComputeStatus AcceptInput(const NnetInputs& inputs) final;
  int32_t RunNpu() final;
  NnetComputeStatus GetOutput(NnetOutputs& outputs) final;
  void UnloadNpu() final;
  void UnloadLibrary() final;

 protected:
  // Looks functions up one after another, so that the log names every one that is missing.
  class FunctionFinder {
   public:
    FunctionFinder(SharedLibrary& library, const char* logTag)
        : library_(library), logTag_(logTag) {}

    template <typename Function>
    void operator()(const char* name, Function*& function) {
      if (!library_.Find(name, function)) NoteMissing();
    }

    bool FoundAll() const { return foundAll_; }

   private:
    void NoteMissing();

    SharedLibrary& library_;
    const char* logTag_;
    bool foundAll_ = true;
  };

  LibraryNpuImplementor(ComputerConfig config, const NpuWording& wording);

  const ComputerConfig& Config() const { return config_; }

 private:
  // Opens `library` and finds its functions.
  virtual bool OpenLibrary(SharedLibrary& library) = 0;
  virtual const NpuRunApi& RunApi() const = 0;

  // The steps of LoadNpu, in order.
  virtual bool CheckModelFile() = 0;
  virtual NpuModelManager* CreateModelMgr() = 0;
  virtual bool LoadModel(NpuModelManager* manager) = 0;
  virtual bool CreateBuffer(NpuNetwork& network) = 0;

  const ComputerConfig config_;
  const NpuWording& wording_;
  SharedLibrary library_;
  std::unique_ptr<NpuNetwork> network_;  // Whole or absent. Goes before the library does.
};

}  // namespace Tonmerk::Speech::Utils
