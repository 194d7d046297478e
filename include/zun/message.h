#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zun/export.h"

namespace Tonmerk::Speech::Utils {

// Where the sender of a synchronous message waits for it to be handled.
struct SynInfo {
  std::mutex mutex;
  std::condition_variable handled;
};

// What workers send each other, and what an engine answers its host with. Hosts are compiled
// against these members and their order.
struct ZUN_EXPORT Message {
  explicit Message(uint32_t id) : msgId(id) {}
  Message(uint32_t id, int32_t first, int32_t second, float value)
      : msgId(id), firstArg(first), secondArg(second), floatArg(value) {}
  Message(uint32_t id, int32_t first, int32_t second, std::string value)
      : msgId(id), firstArg(first), secondArg(second), text(std::move(value)) {}
  Message(uint32_t id, std::shared_ptr<void> object) : msgId(id), payload(std::move(object)) {}

  uint32_t msgId = 0;    // Its meaning, and that of the arguments, is the receiver's.
  int32_t firstArg = 0;  // In a reply, the result.
  int32_t secondArg = 0;
  float floatArg = 0.0F;
  std::string text;
  std::shared_ptr<void> payload;
  std::shared_ptr<void> payload2;
  uint64_t userValue = 0;            // The host's own: the library only copies it.
  int32_t senderId = 0;              // In a reply, the id of the worker that answers.
  std::shared_ptr<SynInfo> synInfo;  // Set from SendSynMsg until the message has been handled.
};

}  // namespace Tonmerk::Speech::Utils
