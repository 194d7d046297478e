#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/tee/ta_read_back.h"
#include "config/zun_types.h"
#include "utils/data.h"
#include "zun/error_code.h"
#include "zun/pcm_types.h"

namespace Tonmerk::Zun {

// A voice as it was enrolled or learned. It stores itself, in a file or in the trusted application.
// For Save and Load alike an empty path means the model's own place. One thread at a time.
class IModel : public IData {
 public:
  IModel(AlgType type, bool inTa) : algType(type), isInTa(inTa) {}

  // A model that failed to load must not be used.
  virtual ErrorCode Load(const std::string& path) = 0;

  // Saves the model for `path` and judges what that left. A file, replaced whole, is saved once
  // the save has answered so, and left as it was by one that failed. The trusted application may
  // answer a save and keep nothing, or fail it and keep the model, so what is held there then
  // decides, as JudgeSaveOrSendAgain reads it. `answer`, where given, is what the last save sent
  // answered.
  TaSaveVerdict SaveConfirmed(const std::string& path, ErrorCode* answer = nullptr);

  // What the trusted application holds for `path` after a Save, whatever that answered: this model,
  // another one, which was there before, or none; empty when that cannot be read.
  virtual std::optional<TaHolding> IsHeld(const std::string& /*path*/) { return TaHolding::kNew; }
  // Removes what is stored for `path`, for a caller that cannot tell what that is.
  virtual bool RemoveStored(const std::string& /*path*/) { return false; }

  // Where Save and Load go for `path`. Empty when it is empty and the model has no place yet.
  std::string GetModelName(const std::string& path) const;

  std::string name;
  std::string directory;
  std::string text;  // The wake-up text, where the model's creator cares.
  AlgType algType;
  bool isInTa;
  TextType textType = TEXT_TYPE_TD;
  LearnModelType modelType = LEARN_MODEL_TYPE_TEMPLATE;
  uint32_t id = 0;      // The speaker's index in the multi-speaker store.
  std::string modelId;  // The speaker or user id.
};

using ModelList = std::vector<std::shared_ptr<IModel>>;

}  // namespace Tonmerk::Zun
