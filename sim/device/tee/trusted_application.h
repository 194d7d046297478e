#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/tee/model_store.h"
#include "device/tee/tee_control.h"
#include "zun/tee_client.h"

namespace Tonmerk::Sim {

// A parameter as it arrives in the TEE: memory or a value.
struct TaParameter {
  std::span<std::byte> memory;
  TEEC_Value value{};

  std::string Text() const { return {reinterpret_cast<const char*>(memory.data()), memory.size()}; }

  // Once the size of `memory` has been checked.
  template <typename Record>
  Record& As() const {
    return *reinterpret_cast<Record*>(memory.data());
  }
  std::span<const float> Floats() const { return {&As<float>(), memory.size() / sizeof(float)}; }
};
using TaParameters = std::array<TaParameter, 4>;

// What one running instance of the trusted application has. Both sessions share it.
struct TaInstance {
  ModelStore store;
  std::vector<std::string> loadedXvectors;  // The learned models of the list loaded last.
  std::optional<double> spoiltScore;
  double scoreFactor = 1;  // Of every score of a stored model.
};

// One command, and the parameters that it insists on.
struct TaCommandEntry {
  uint32_t id;
  uint32_t paramTypes;
  std::array<size_t, 4> sizes;  // 0 where the size is the command's own business.
  TeeCall kind;
  TEEC_Result (*run)(TaInstance& ta, const TaParameters& parameters);
};

// Null unless there is such a command and it takes such parameters.
const TaCommandEntry* FindTaCommand(uint32_t id, uint32_t paramTypes,
                                    const TaParameters& parameters);

}  // namespace Tonmerk::Sim
