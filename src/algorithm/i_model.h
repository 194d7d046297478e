#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  // Whether what is stored for `path` after a Save, whatever it answered, reads back as this model:
  // false when another model does, which was there before, and empty when nothing can be read. The
  // trusted application may answer a save and keep nothing, or fail it and keep the model. A file,
  // replaced whole, is held once saved, and left as it was by a save that failed.
  virtual std::optional<bool> IsHeld(const std::string& /*path*/) { return true; }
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
