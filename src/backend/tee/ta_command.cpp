/*
 * Builds one TEE client operation and runs it on one of the connection's sessions. The constructor
 * locks the session, the setters fill parameters through Declare, Invoke sends them, and the
 * destructor releases the shared memory. Parameters hold pointers and not copies, so the buffers
 * behind them must stay in place until Invoke has returned.
 */
#include "backend/tee/ta_command.h"

#include <utility>

#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

constexpr const char* kLogTag = kZunCaLogTag;

constexpr size_t kBitsPerType = 4;

}  // namespace

// The lock is the first member, so the session pointer is read under it and stays valid until the
// command ends. A second command on the same session in the same thread would wait for itself.
TaCommand::TaCommand(TaConnection& connection, TaSession session, uint32_t id)
    : lock_(connection.channels_[session].mutex),
      context_(connection.context_),
      session_(connection.channels_[session].session.get()),
      id_(id) {}

TaCommand::~TaCommand() {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (registered_[i]) TEEC_ReleaseSharedMemory(&blocks_[i]);
  }
}

void TaCommand::SetName(std::string name) {
  name_ = std::move(name);
  Speech::Utils::FileUtil::RemoveDupSlashes(name_);
  // Set after the slashes are collapsed, as that can change the length.
  Declare(0, TEEC_MEMREF_TEMP_INPUT).tmpref = {name_.data(), name_.size()};
}

void TaCommand::SetValue(size_t index, TEEC_Value value) {
  Declare(index, TEEC_VALUE_INPUT).value = value;
}

void TaCommand::SetOutput(size_t index, std::span<std::byte> reply) {
  Declare(index, TEEC_MEMREF_TEMP_OUTPUT).tmpref = {reply.data(), reply.size()};
}

bool TaCommand::ShareInput(size_t index, std::span<const std::byte> request) {
  return Share(index, request, TEEC_MEM_INPUT, TEEC_MEMREF_PARTIAL_INPUT);
}

bool TaCommand::ShareOutput(size_t index, std::span<std::byte> reply) {
  return Share(index, reply, TEEC_MEM_OUTPUT, TEEC_MEMREF_PARTIAL_OUTPUT);
}

// Only the parameter shrinks, not the registered block. This must follow ShareInput, which sets
// the full size.
void TaCommand::Shorten(size_t index, size_t size) { operation_.params[index].memref.size = size; }

bool TaCommand::Invoke() {
  // Without a session, the result stays at its initial TEEC_ERROR_BAD_STATE.
  if (session_ != nullptr) result_ = TEEC_InvokeCommand(session_, id_, &operation_, &origin_);
  return result_ == TEEC_SUCCESS;
}

TEEC_Parameter& TaCommand::Declare(size_t index, uint32_t type) {
  // Types are or-ed in, four bits each, so the type of index 2 lands in bits 8 to 11. Setting one
  // index twice with different types would mix them.
  operation_.paramTypes |= type << (index * kBitsPerType);
  return operation_.params[index];
}

bool TaCommand::Share(size_t index, std::span<const std::byte> bytes, uint32_t flags,
                      uint32_t type) {
  TEEC_SharedMemory& block = blocks_[index];
  // The record has no read-only form; `flags` is what keeps an input from being written.
  block = {.buffer = const_cast<std::byte*>(bytes.data()),
           .size = bytes.size(),
           .flags = flags,
           .isAllocated = true,
           .context = &context_};
  if (session_ == nullptr || TEEC_RegisterSharedMemory(&context_, &block) != TEEC_SUCCESS) {
    ZUN_LOGE("Register shared memory failed");
    return false;
  }
  registered_[index] = true;
  Declare(index, type).memref = {.parent = &block, .size = bytes.size(), .offset = 0};
  return true;
}

}  // namespace Tonmerk::Zun
