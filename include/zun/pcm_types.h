// Small values that describe an utterance.
#pragma once

#include <cstdint>

namespace Tonmerk::Zun {

// What was said in an utterance, and so which models it concerns.
enum TextType : int32_t {
  TEXT_TYPE_TD = 0,  // Text-dependent: a wake-up phrase.
  TEXT_TYPE_TI = 1,  // Text-independent: anything at all. Its models go by the text "Default".
};

// A low-pass filter to run over an utterance before its features are taken.
struct FilterCfgInfo {
  bool enable = false;
  float cutOff = 2000.0F;         // Hz
  float samplingRate = 16000.0F;  // Hz
};

}  // namespace Tonmerk::Zun
