#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "algorithm/gmm/ubm_cache.h"
#include "config/zun_types.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class HistoryInfoMgr;

// Tells a woman's voice from a man's, by which of two background models explains it better. For one
// thread at a time.
class GenderRecognition {
 public:
  // `configDir` ends in a slash. ERROR_CODE_CONFIG_INVALID when `text` has no GMM configuration.
  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text);

  // Also records its decision in the history. Any failure is answered with GENDER_TYPE_MALE, whose
  // thresholds are the plain ones, and is not recorded.
  GenderType RecognizeGender(std::span<const int16_t> pcm);

  // Lets go of the models. RecognizeGender fails from then on, as it does before Init.
  void Release();

 private:
  struct Models {
    std::string femalePath;
    std::string malePath;
    UbmCache female;
    UbmCache male;
  };

  static std::optional<double> Score(Models& models, std::span<const int16_t> pcm);

  std::optional<Models> models_;
  float threshold_ = 0.0F;
  std::shared_ptr<HistoryInfoMgr> history_;
};

}  // namespace Tonmerk::Zun
