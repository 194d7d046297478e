/*
 * Answers the TEE client calls within the process, and lets a TeeControl steer them, around one
 * shared State. A command goes from InvokeCommand to Run, which has Receive check its parameters,
 * asks the board for a fault, and calls the entry that FindTaCommand picks. Contexts, sessions and
 * shared blocks are known by the address of the caller's record, so a record must stay where it is
 * until it is given back. The mutex guards these tables and the application; the board's Enter is
 * called without it, so that a stalled call does not lock out the others.
 */
#include "device/tee/tee_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "backend/tee/ta_uuid.h"
#include "device/fault_board.h"
#include "device/tee/tee_control.h"
#include "device/tee/trusted_application.h"

namespace Tonmerk::Sim {
namespace {

constexpr std::string_view kImagePath = ZUN_DEVICE_ROOT "/vendor/bin/" ZUN_TA_UUID ".sec";
constexpr TEEC_UUID kUuid = Zun::ParseUuid(ZUN_TA_UUID);
constexpr uint32_t kLoginMethod = 7;
constexpr uint32_t kOpenSessionTypes = 0x5500;
// Eight of these in a row read as a double of about 2.26 million.
constexpr std::byte kHugeScoreByte{0x41};
// Stands for the loss that ForgetNth asks for, where the board keeps failures; no TEE answers it.
constexpr TEEC_Result kForgets = 0xF0000000;
// Likewise for the failure that KeepButFailNth asks for, after the command was carried out.
constexpr TEEC_Result kKeepsButFails = 0xF0000001;

// Reads the environment on each call: when the State is made, and again when a control goes away.
ModelStore DefaultStore() {
  const char* const dir = std::getenv("ZUN_SIM_TEE_STORE");
  return ModelStore(dir != nullptr ? dir : ZUN_DEVICE_ROOT "/secure_storage");
}

// A dead session stays in the table until it is closed, so it still counts as a live object.
struct Session {
  int number;
  bool dead = false;
};

struct State {
  FaultBoard<TeeCall, TEEC_Result> board;

  std::mutex mutex;  // For all below: the trusted application runs one command at a time.
  std::set<const TEEC_Context*> contexts;
  std::map<const TEEC_Session*, Session> sessions;
  // A registered block has an empty vector here, since its memory is the caller's. A map does not
  // move its elements, so the buffers of allocated blocks stay valid as others come and go.
  std::map<const TEEC_SharedMemory*, std::vector<std::byte>> blocks;  // With what was allocated.
  int sessionsOpened = 0;
  TaInstance ta{DefaultStore()};
  TeeCommand lastCommand;
};

// Never destroyed: an engine may be released while the process exits.
State& Tee() {
  static State& state = *new State;
  return state;
}

// False for a reference that reaches outside registered memory or against its direction.
bool Resolve(uint32_t type, const TEEC_Parameter& sent, TaParameter& received) {
  if (type == TEEC_VALUE_INPUT) {
    received.value = sent.value;
  } else if (type == TEEC_MEMREF_TEMP_INPUT || type == TEEC_MEMREF_TEMP_OUTPUT) {
    received.memory = {static_cast<std::byte*>(sent.tmpref.buffer), sent.tmpref.size};
  } else if (type == TEEC_MEMREF_PARTIAL_INPUT || type == TEEC_MEMREF_PARTIAL_OUTPUT) {
    const auto [block, size, offset] = sent.memref;
    // The caller must hold the mutex, as Receive does. The pointer is looked up before it is
    // followed, so an unknown block is refused unread. Once the offset is known to be within the
    // block, the subtraction cannot wrap, as offset + size could. In a block of 100 bytes at
    // offset 60, a size of 40 fits and 41 is refused.
    const uint32_t direction = type == TEEC_MEMREF_PARTIAL_INPUT ? TEEC_MEM_INPUT : TEEC_MEM_OUTPUT;
    if (!Tee().blocks.contains(block) || (block->flags & direction) == 0 || offset > block->size ||
        size > block->size - offset) {
      return false;
    }
    received.memory = {static_cast<std::byte*>(block->buffer) + offset, size};
  }
  // Other types also pass, and leave `received` as it was; FindTaCommand is given the types to
  // judge.
  return true;
}

uint32_t TypeOf(const TEEC_Operation& operation, size_t index) {
  // Four bits for each parameter, the lowest first: of 0x0065, index 0 gives 5 and index 1 gives
  // 6.
  return (operation.paramTypes >> (4 * index)) & 0xFU;
}

// Takes a command into the TEE, and keeps a note of it.
TEEC_Result Receive(const TEEC_Session* session, uint32_t id, const TEEC_Operation& operation,
                    TaParameters& parameters) {
  // Held only until this function returns, so that Run can wait on the board without it.
  const std::scoped_lock lock(Tee().mutex);
  const auto found = Tee().sessions.find(session);
  if (found == Tee().sessions.end() || operation.started != 1) return TEEC_ERROR_BAD_STATE;
  TeeCommand command{.session = found->second.number, .id = id, .paramTypes = operation.paramTypes};
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (!Resolve(TypeOf(operation, i), operation.params[i], parameters[i])) {
      return TEEC_ERROR_BAD_PARAMETERS;
    }
    command.sizes[i] = parameters[i].memory.size();
    command.values[i] = parameters[i].value;
  }
  if (TypeOf(operation, 0) == TEEC_MEMREF_TEMP_INPUT) command.name = parameters[0].Text();
  // Written only once all four parameters have resolved; a refused command leaves the note of the
  // one before.
  Tee().lastCommand = command;
  return TEEC_SUCCESS;
}

// Answers as an application that holds nothing: success, and zeros in every reply.
TEEC_Result Forget(const TEEC_Operation& operation, const TaParameters& parameters) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    const uint32_t type = TypeOf(operation, i);
    if (type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_PARTIAL_OUTPUT) {
      std::ranges::fill(parameters[i].memory, std::byte{0});
    }
  }
  return TEEC_SUCCESS;
}

// Receive comes first, so a command that then stalls or fails can already be seen through
// LastCommand, while one with a bad reference is not counted at all. The mutex is taken twice,
// once in Receive and once for the work, with the board asked in between.
TEEC_Result Run(const TEEC_Session* session, uint32_t id, const TEEC_Operation& operation,
                TaParameters& parameters) {
  if (const TEEC_Result failure = Receive(session, id, operation, parameters)) return failure;
  TEEC_Result fault = Tee().board.Enter(TeeCall::kCommand);
  if (fault != TEEC_SUCCESS && fault != kForgets && fault != kKeepsButFails) return fault;
  const TaCommandEntry* const command = FindTaCommand(id, operation.paramTypes, parameters);
  if (command == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  // The command's own kind is entered only if kCommand gave no fault; otherwise the first fault
  // holds and the kind is not counted.
  if (fault == TEEC_SUCCESS) fault = Tee().board.Enter(command->kind);
  if (fault == kForgets) return Forget(operation, parameters);
  if (fault != TEEC_SUCCESS && fault != kKeepsButFails) return fault;

  const std::scoped_lock lock(Tee().mutex);
  // The session may have changed while the command was stalled, so it is looked at again. A
  // restart in that time shows as dead; a session closed in that time makes `at` throw, which
  // InvokeCommand turns into TEEC_ERROR_GENERIC.
  if (Tee().sessions.at(session).dead) return TEEC_ERROR_TARGET_DEAD;
  // Copied from the board for each command and after any stall, so a change made during the stall
  // still counts.
  Tee().ta.spoiltScore = Tee().board.SpoiltValue();
  Tee().ta.scoreFactor = Tee().board.ScoreFactor();
  const TEEC_Result result = command->run(Tee().ta, parameters);
  // The work is done and any change to the store stays. InvokeCommand then overwrites the reply,
  // as for other failures.
  return fault == kKeepsButFails ? TEEC_ERROR_GENERIC : result;
}

TEEC_Result AddBlock(const TEEC_Context* context, TEEC_SharedMemory* block, bool allocate) {
  if (const TEEC_Result failure = Tee().board.Enter(TeeCall::kRegisterMemory)) return failure;
  const std::scoped_lock lock(Tee().mutex);
  if (!Tee().contexts.contains(context)) return TEEC_ERROR_BAD_STATE;
  std::vector<std::byte>& allocated = Tee().blocks[block];
  if (allocate) {
    // The caller sets the size beforehand. The new bytes are zeros, and they belong to the table
    // until the block is released.
    allocated.resize(block->size);
    block->buffer = allocated.data();
  }
  return TEEC_SUCCESS;
}

// Gives the application a new store and with it a fresh state. Contexts, sessions and blocks are
// left alone, so those still open go on working and being counted.
void Reset(const ModelStore& store) {
  Tee().board.Reset();
  const std::scoped_lock lock(Tee().mutex);
  Tee().ta = {store};
}

}  // namespace

TeeControl::TeeControl(const std::string& storeDir) { Reset(ModelStore(storeDir)); }
TeeControl::~TeeControl() { Reset(DefaultStore()); }

void TeeControl::Fail(TeeCall call, TEEC_Result result) { Tee().board.Fail(call, result); }
void TeeControl::FailNth(TeeCall call, int nth, TEEC_Result result) {
  Tee().board.FailNth(call, nth, result);
}
void TeeControl::FailFrom(TeeCall call, int nth, TEEC_Result result) {
  Tee().board.FailFrom(call, nth, result);
}
void TeeControl::ForgetNth(TeeCall call, int nth) { Tee().board.FailNth(call, nth, kForgets); }
void TeeControl::KeepButFailNth(TeeCall call, int nth) {
  Tee().board.FailNth(call, nth, kKeepsButFails);
}
void TeeControl::KeepButFailFrom(TeeCall call, int nth) {
  Tee().board.FailFrom(call, nth, kKeepsButFails);
}
void TeeControl::Stall(TeeCall call) { Tee().board.Stall(call); }
void TeeControl::WaitUntilStalled() { Tee().board.WaitUntilStalled(); }
void TeeControl::SpoilScores(double value) { Tee().board.Spoil(value); }
void TeeControl::ScaleScores(double factor) { Tee().board.Scale(factor); }
void TeeControl::HideSymbol(const std::string& name) { Tee().board.HideSymbol(name); }
void TeeControl::Heal() { Tee().board.Heal(); }
int TeeControl::Count(TeeCall call) const { return Tee().board.Count(call); }

void TeeControl::Restart() {
  const std::scoped_lock lock(Tee().mutex);
  // Marked and not erased, so that later commands can be told the target is dead and the client
  // can still close its sessions.
  for (auto& [record, session] : Tee().sessions) session.dead = true;
  Tee().ta.loadedXvectors.clear();
}

TeeCommand TeeControl::LastCommand() const {
  const std::scoped_lock lock(Tee().mutex);
  return Tee().lastCommand;
}

int TeeControl::LiveObjects() const {
  const std::scoped_lock lock(Tee().mutex);
  return static_cast<int>(Tee().contexts.size() + Tee().sessions.size() + Tee().blocks.size());
}

std::vector<std::string> TeeControl::Models() const {
  const std::scoped_lock lock(Tee().mutex);
  return Tee().ta.store.Keys("");
}

namespace TeeService {

bool IsHidden(const char* symbol) { return Tee().board.IsHidden(symbol); }

TEEC_Result InitializeContext(const char* /*name*/, TEEC_Context* context) {
  // Asked before the lock is taken: a call stalled while holding the mutex would block
  // LastCommand, LiveObjects and every command.
  if (const TEEC_Result failure = Tee().board.Enter(TeeCall::kInitializeContext)) return failure;
  const std::scoped_lock lock(Tee().mutex);
  // The same record cannot be initialised twice without being finalised in between.
  return Tee().contexts.insert(context).second ? TEEC_SUCCESS : TEEC_ERROR_BAD_STATE;
}

void FinalizeContext(TEEC_Context* context) {
  const std::scoped_lock lock(Tee().mutex);
  Tee().contexts.erase(context);
}

TEEC_Result OpenSession(TEEC_Context* context, TEEC_Session* session, const TEEC_UUID* uuid,
                        uint32_t connectionMethod, const void* /*connectionData*/,
                        TEEC_Operation* operation, uint32_t* returnOrigin) {
  if (returnOrigin != nullptr) *returnOrigin = TEEC_ORIGIN_TEE;
  if (const TEEC_Result failure = Tee().board.Enter(TeeCall::kOpenSession)) return failure;
  const std::scoped_lock lock(Tee().mutex);
  if (!Tee().contexts.contains(context)) return TEEC_ERROR_BAD_STATE;
  // The null check must come first, as a null pointer cannot be compared with a string_view.
  if (context->taPath == nullptr || context->taPath != kImagePath ||
      std::memcmp(uuid, &kUuid, sizeof(kUuid)) != 0) {
    return TEEC_ERROR_ITEM_NOT_FOUND;
  }
  if (connectionMethod != kLoginMethod || operation == nullptr ||
      operation->paramTypes != kOpenSessionTypes) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  // Numbers start at 1, and a refused opening uses none up. A record used again gets a new number
  // and is no longer dead.
  Tee().sessions[session] = {.number = ++Tee().sessionsOpened};
  return TEEC_SUCCESS;
}

void CloseSession(TEEC_Session* session) {
  const std::scoped_lock lock(Tee().mutex);
  Tee().sessions.erase(session);
  if (Tee().sessions.empty()) Tee().ta.loadedXvectors.clear();  // The application ends.
}

TEEC_Result InvokeCommand(TEEC_Session* session, uint32_t commandId, TEEC_Operation* operation,
                          uint32_t* returnOrigin) {
  if (returnOrigin != nullptr) *returnOrigin = TEEC_ORIGIN_TRUSTED_APP;
  if (operation == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  // Declared outside the try block so that the replies resolved before an exception can still be
  // filled below.
  TaParameters parameters;
  TEEC_Result result = TEEC_SUCCESS;
  try {
    result = Run(session, commandId, *operation, parameters);
  } catch (const std::exception&) {
    result = TEEC_ERROR_GENERIC;
  }
  // Only memory that Receive has resolved is touched. If parameter 2 was refused, outputs among 0
  // and 1 are filled, while 2 and 3 are still empty.
  for (size_t i = 0; i < parameters.size() && result != TEEC_SUCCESS; ++i) {
    const uint32_t type = TypeOf(*operation, i);
    if (type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_PARTIAL_OUTPUT) {
      std::ranges::fill(parameters[i].memory, kHugeScoreByte);
    }
  }
  return result;
}

// A request to cancel is a hint, and this application never takes it.
void RequestCancellation(TEEC_Operation* /*operation*/) {}

TEEC_Result RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMemory) {
  // Refused before the board is asked, so it does not count as a call.
  if (sharedMemory->buffer == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  return AddBlock(context, sharedMemory, false);
}

TEEC_Result AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMemory) {
  return AddBlock(context, sharedMemory, true);
}

void ReleaseSharedMemory(TEEC_SharedMemory* sharedMemory) {
  const std::scoped_lock lock(Tee().mutex);
  // Frees the bytes of an allocated block, so its buffer must not be used afterwards; a registered
  // buffer stays with the caller. Resolve refuses later references to either.
  Tee().blocks.erase(sharedMemory);
}

uint32_t GetTEEVersion() { return 1; }

// The one application is built in; no other can be sent.
TEEC_Result SendSecfile(const char* /*path*/, TEEC_Session* /*session*/) {
  return TEEC_ERROR_NOT_SUPPORTED;
}

}  // namespace TeeService
}  // namespace Tonmerk::Sim
