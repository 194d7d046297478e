// A test's hand on the simulated TEE. It needs nothing of the library's internals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zun/export.h"
#include "zun/tee_client.h"

namespace Tonmerk::Sim {

// The calls that can be made to go wrong.
enum class TeeCall {
  kInitializeContext,
  kOpenSession,
  kRegisterMemory,
  kCommand,  // Any command. One that gets past this is also one of the four below.
  kSave,
  kLoad,  // Also reading a model back, and asking whether it exists.
  kRemove,
  kScore,
};

// A command as the trusted application received it.
struct TeeCommand {
  int session = 0;  // Sessions are numbered as they are opened.
  uint32_t id = 0;
  uint32_t paramTypes = 0;
  std::string name;                    // Parameter 0, where that is a name.
  std::array<size_t, 4> sizes{};       // Of the parameters that are memory.
  std::array<TEEC_Value, 4> values{};  // Of those that are values.
};

// Steers the TEE of this process, and no other process's. The TEE is healthy, and has counted no
// calls, when a control is made and again when it goes away. One at a time; its functions may be
// called from any thread.
class ZUN_EXPORT TeeControl {
 public:
  // The trusted application keeps its models in `storeDir`, also in a forked child. Without a
  // control it uses the folder that the environment variable ZUN_SIM_TEE_STORE names, or else
  // "secure_storage" in the device's root. The folder is created when it is first needed.
  explicit TeeControl(const std::string& storeDir);
  ~TeeControl();
  TeeControl(const TeeControl&) = delete;
  TeeControl& operator=(const TeeControl&) = delete;

  // Every such call from now on answers `result`. A command that fails changes no model, and leaves
  // its reply full of huge scores for a careless caller to find.
  void Fail(TeeCall call, TEEC_Result result = TEEC_ERROR_GENERIC);
  // Only the `nth` from now does; 1 is the next.
  void FailNth(TeeCall call, int nth, TEEC_Result result = TEEC_ERROR_GENERIC);
  // The `nth` from now and every one after it do.
  void FailFrom(TeeCall call, int nth, TEEC_Result result = TEEC_ERROR_GENERIC);

  // Only the `nth` such call from now succeeds without doing anything, and answers zeros: it
  // stores and removes nothing, and reads back no model, as an application that has lost its store.
  void ForgetNth(TeeCall call, int nth);

  // Only the `nth` such call from now is carried out and then answers TEEC_ERROR_GENERIC, as one
  // whose reply was lost on the way back.
  void KeepButFailNth(TeeCall call, int nth);
  // The `nth` from now and every one after it do.
  void KeepButFailFrom(TeeCall call, int nth);

  // Such calls block until Heal.
  void Stall(TeeCall call);
  void WaitUntilStalled();

  // Restarts the trusted application: it forgets what was loaded but not what was saved, and
  // sessions opened before now answer TEEC_ERROR_TARGET_DEAD.
  void Restart();

  // Scoring succeeds, with `value` (not a number, say) as every model's score.
  void SpoilScores(double value);
  // Every score of a stored embedding (not of a GMM) comes out `factor` times what it would be, as
  // from an application that works its scores out in a way of its own.
  void ScaleScores(double factor);

  // dlsym finds no function of this name from now on. The library looks only until it has once
  // found them all.
  void HideSymbol(const std::string& name);

  // Ends every failure, loss and stall, spoilt score and hidden symbol. A restart cannot be undone.
  void Heal();

  // How often the call has been made, whatever came of it.
  int Count(TeeCall call) const;
  TeeCommand LastCommand() const;

  // The contexts, sessions and blocks of shared memory that have not been given back.
  int LiveObjects() const;

  // What is stored, sorted: "gmm:NAME", "xvector:NAME", "rvector:USER:TEXT_SLOT:NAME" and
  // "speaker:ID".
  std::vector<std::string> Models() const;
};

}  // namespace Tonmerk::Sim
