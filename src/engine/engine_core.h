#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/engine_profile.h"
#include "engine/engine_status.h"
#include "engine/enroll_recordings.h"
#include "utils/file_lock.h"
#include "zun/engine.h"

namespace Tonmerk::Zun {

class Session;

// The life cycle behind a ZunEngine: Init makes a Session and starts the engine's thread, Release
// ends both. The session exists for as long as the thread runs, so requests need no lock.
//
// HandleMsg is for the engine's thread, and all else for any other.
class EngineCore {
 public:
  using Message = Speech::Utils::Message;

  EngineCore(Speech::Utils::MsgHandleThread& worker, int32_t engineId);
  ~EngineCore();

  ErrorCode Init(const ZunInitInfo& hostInfo);
  void Release();

  // True in a child that fork() made, without exec, of the process that made the engine. None of
  // the parent's threads is here, and any of them may have held a lock of the engine's, or been in
  // the middle of what releasing would undo, when the fork copied it: the child lets go of the
  // engine by forgetting it, and touches nothing that the engine holds.
  bool Inherited() const { return maker_ != getpid(); }

  // The reply, if one is due.
  std::optional<Message> HandleMsg(const Message& msg);

  void HandleWakeupResult();

  // Never null.
  std::shared_ptr<const EngineProfile> Profile() const;
  const EngineStatus& Status() const { return status_; }

 private:
  ErrorCode StartSession(const ZunInitInfo& info);
  ErrorCode InitComponents(const ZunInitInfo& info);
  void SetProfile(EngineProfile profile);
  void SetSession(std::unique_ptr<Session> session);

  Speech::Utils::MsgHandleThread& worker_;
  const int32_t engineId_;
  const pid_t maker_ = getpid();
  EngineStatus status_;

  std::mutex lifecycleMutex_;  // Held throughout Init and Release.
  // Keeps other processes off the data directory from Init to Release.
  std::shared_ptr<Speech::Utils::FileLock::Hold> dirLock_;
  TextDirs textDirs_;  // An Init without a map keeps the previous one.

  mutable std::mutex profileMutex_;
  std::shared_ptr<const EngineProfile> profile_ = std::make_shared<EngineProfile>();

  std::mutex sessionMutex_;  // Keeps the session in place for a host's thread.
  std::unique_ptr<Session> session_;
};

}  // namespace Tonmerk::Zun
