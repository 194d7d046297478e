// Who an engine is, and the three-level state that it is in.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <utility>

namespace Tonmerk::Zun {

// An engine's identity: its data directory, byte for byte.
struct ZunId {
  ZunId() = default;
  explicit ZunId(std::string dataDir) : id(std::move(dataDir)) {}
  bool operator==(const ZunId&) const = default;

  std::string id;
};

// Time since enrolment. Selects the threshold tables.
enum L1State : int32_t {
  L1_STATE_SHORT_TERM = 0,
  L1_STATE_LONG_TERM = 1,
};

// Stability of the models. Steers learning.
enum L2State : int32_t {
  L2_STATE_STABLE = 0,
  L2_STATE_CHANGING = 1,
  L2_STATE_REVISING = 2,
  L2_STATE_REVISING_DISABLED = 3,
};

// The recent run of verification scores.
enum L3State : int32_t {
  L3_STATE_INITIAL = 0,
  L3_STATE_NORMAL = 1,
  L3_STATE_ATTACKING = 2,
};

// The levels are plain integers: a state read from the history may lie outside the lists above.
struct ZunState {
  int32_t l1State = L1_STATE_SHORT_TERM;
  int32_t l2State = L2_STATE_STABLE;
  int32_t l3State = L3_STATE_INITIAL;

  bool IsLongTerm(L2State stability) const {
    return l1State == L1_STATE_LONG_TERM && l2State == stability;
  }

  // Whether this state ends the probation of the cache models.
  bool DiscardsCache() const {
    return IsLongTerm(L2_STATE_STABLE) || IsLongTerm(L2_STATE_CHANGING);
  }

  auto operator<=>(const ZunState&) const = default;
};

}  // namespace Tonmerk::Zun
