#pragma once

#include <cstdint>

#include "algorithm/verification_info.h"
#include "config/zun_state.h"

namespace Tonmerk::Zun {

enum ZunStateEventType : int32_t {
  ZUN_EVENT_VERIFY_REQUEST = 1,     // An utterance is about to be verified.
  ZUN_EVENT_VERIFY_COMPLETE = 3,    // The host reported the end of a wake-up.
  ZUN_EVENT_TIMER_EXPIRED = 4,      // Posted by the state manager alone.
  ZUN_EVENT_MODEL_UPDATED = 5,      // A learned model was saved, or cache models were promoted.
  ZUN_EVENT_CACHE_MODEL_SAVED = 6,  // A model of low-scoring utterances was saved on probation.
  ZUN_EVENT_MODEL_CONFIRMED = 7,    // An utterance matched so well that it had nothing to teach.
  ZUN_EVENT_OTHER_MODEL_SAVED = 8,  // No state acts on it.
};

enum ZunTimerType : int32_t {
  ZUN_TIMER_STABLE = 1,
  ZUN_TIMER_REVISING = 2,
  ZUN_TIMER_REVISING_DISABLED = 3,
  ZUN_TIMER_ATTACKING = 4,
};

// Something that happened to the engine `id` and may move its state.
struct ZunStateEvent {
  ZunId id;
  ZunStateEventType type;
  VerificationMap verificationInfos = {};  // The results, for ZUN_EVENT_VERIFY_COMPLETE.
  int32_t info1 = -1;                      // The ZunTimerType, for ZUN_EVENT_TIMER_EXPIRED.
  int32_t info2 = -1;                      // The timer's id, for ZUN_EVENT_TIMER_EXPIRED.
};

}  // namespace Tonmerk::Zun
