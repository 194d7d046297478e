// The trusted application cannot list the learned x-vector models that it holds, so the history
// does: one list for each kind, in which every name is preceded by "#". Any thread.
#pragma once

#include <string>

namespace Tonmerk::Zun {

class HistoryInfoMgr;
class IZunCa;

inline constexpr char kTaListSeparator[] = "#";

// `key` is one of Constants::TEMPLATE_MODEL_PATH and its kin. Empty when the list is not set.
std::string ReadTaModelList(const HistoryInfoMgr& history, const char* key);

// Removes the models of a list, which may be empty, and leaves the history alone.
[[nodiscard]] bool RemoveTaModelList(IZunCa& zunCa, const std::string& list);

// Removes the models of all five lists, whichever strategy made them, and then empties the lists.
// After false the lists are as they were.
bool RemoveAllTaModelLists(IZunCa& zunCa, HistoryInfoMgr& history);

}  // namespace Tonmerk::Zun
