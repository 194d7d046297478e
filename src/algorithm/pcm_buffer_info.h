#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/zun_types.h"
#include "zun/pcm_types.h"

namespace Tonmerk::Zun {

// One utterance as components and learners see it. A copy shares the samples.
struct PcmBufferInfo {
  std::shared_ptr<int16_t[]> pcm;  // 16 kHz mono
  uint32_t sampleCount = 0;
  float snr = 0.0F;             // As the host measured it.
  float energy = 0.0F;          // As the host measured it.
  bool highConfidence = false;  // Speech recognition was sure of the phrase.
  bool aecFlag = false;         // Echo cancellation was active.
  bool isEnd = false;           // The last utterance of an enrolment.
  GenderType gender = GENDER_TYPE_MALE;
  std::string text;
  TextType textType = TEXT_TYPE_TD;
  FilterCfgInfo filterCfg;

  std::span<const int16_t> Samples() const { return {pcm.get(), pcm ? sampleCount : 0}; }
};

// The one or two utterances of a request.
using PcmBufferList = std::vector<PcmBufferInfo>;

}  // namespace Tonmerk::Zun
