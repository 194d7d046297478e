#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "backend/tee/ta_connection.h"
#include "zun/tee_client.h"

namespace Tonmerk::Zun {

// The bytes of a record, to be sent or to be filled.
template <typename Record>
std::span<const std::byte> BytesOf(const Record& record) {
  return std::as_bytes(std::span(&record, 1));
}
template <typename Record>
std::span<std::byte> WritableBytesOf(Record& record) {
  return std::as_writable_bytes(std::span(&record, 1));
}

// One command to the trusted application: set its parameters, numbered 0 to 3, then invoke it. It
// has its session to itself while it lives, and in the end releases the memory that it shared,
// which must therefore outlive it. Without an open session, sharing and invoking fail.
class TaCommand {
 public:
  TaCommand(TaConnection& connection, TaSession session, uint32_t id);
  ~TaCommand();
  TaCommand(const TaCommand&) = delete;
  TaCommand& operator=(const TaCommand&) = delete;

  // Parameter 0: a model's name, or a list of them, with doubled slashes collapsed.
  void SetName(std::string name);
  void SetValue(size_t index, TEEC_Value value);
  // For a reply of a few bytes.
  void SetOutput(size_t index, std::span<std::byte> reply);

  // For records, which are shared where they lie rather than copied. False when that fails.
  [[nodiscard]] bool ShareInput(size_t index, std::span<const std::byte> request);
  [[nodiscard]] bool ShareOutput(size_t index, std::span<std::byte> reply);
  // Sends only the first `size` bytes of a shared input.
  void Shorten(size_t index, size_t size);

  [[nodiscard]] bool Invoke();

  uint32_t Id() const { return id_; }
  // What the TEE answered to Invoke, and where the answer came from.
  TEEC_Result Result() const { return result_; }
  uint32_t Origin() const { return origin_; }

 private:
  TEEC_Parameter& Declare(size_t index, uint32_t type);
  bool Share(size_t index, std::span<const std::byte> bytes, uint32_t flags, uint32_t type);

  const std::scoped_lock<std::mutex> lock_;
  TEEC_Context& context_;
  TEEC_Session* const session_;
  const uint32_t id_;
  std::string name_;
  TEEC_Operation operation_{.started = 1};
  std::array<TEEC_SharedMemory, 4> blocks_{};
  std::array<bool, 4> registered_{};
  TEEC_Result result_ = TEEC_ERROR_BAD_STATE;
  uint32_t origin_ = TEEC_ORIGIN_API;
};

}  // namespace Tonmerk::Zun
