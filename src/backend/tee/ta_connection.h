#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "zun/error_code.h"
#include "zun/tee_client.h"

namespace Tonmerk::Zun {

inline constexpr char kZunCaLogTag[] = "ZUN CA";

enum TaSession : int32_t { TA_SESSION_GHMM, TA_SESSION_IVECTOR };

// One TEE context and two sessions on the trusted application, each kept until the last of its
// users has left. Safe to use from any thread: a change waits for the commands that are running.
class TaConnection {
 public:
  ErrorCode InitializeContext();
  void FinalizeContext();

  // Both sessions or neither. Sessions that are open already are replaced by new ones, so that an
  // engine can start on an application that has died under the other engines.
  ErrorCode OpenSessions();
  void CloseSessions();

 private:
  friend class TaCommand;

  struct SessionCloser {
    void operator()(TEEC_Session* session) const;
  };
  using Session = std::unique_ptr<TEEC_Session, SessionCloser>;

  // A session runs one command at a time, under its mutex.
  struct Channel {
    std::mutex mutex;
    Session session;
  };

  std::scoped_lock<std::mutex, std::mutex> LockAll();
  Session OpenSession(const char* name);
  void DropSessions();

  // Changed only with both channels locked.
  std::array<Channel, 2> channels_;
  TEEC_Context context_{};
  std::string imagePath_;
  size_t contextUsers_ = 0;
  size_t sessionUsers_ = 0;
};

}  // namespace Tonmerk::Zun
