#pragma once

#include <atomic>
#include <cstdint>

#include "config/history_info_mgr.h"

namespace Tonmerk::Zun {

enum EngineState : int32_t {
  ENGINE_STATE_INIT_FAILED = 0,
  ENGINE_STATE_CREATED = 1,  // Also after Release.
  ENGINE_STATE_INITIALIZING = 2,
  ENGINE_STATE_READY = 3,
  ENGINE_STATE_ENROLL_COMPLETE = 4,  // The scorer was given utterances that await a commit.
  ENGINE_STATE_VERIFYING = 5,
  ENGINE_STATE_VERIFY_COMPLETE = 6,
  ENGINE_STATE_MODEL_COMMITTED = 7,  // Whether or not the model could be saved.
};

// What an engine's requests change and its sessions hand on to each other. Any thread may read it.
struct EngineStatus {
  ServiceState EnrollServiceState() const {
    return reEnroll ? SERVICE_STATE_REENROLL : SERVICE_STATE_ENROLL;
  }

  std::atomic<EngineState> state = ENGINE_STATE_CREATED;
  std::atomic<bool> bypass = false;    // Every verification is accepted unheard.
  std::atomic<bool> reEnroll = false;  // Enrolments renew a speaker's model and keep the rest.
};

}  // namespace Tonmerk::Zun
