#include "learning/conversion_journal.h"

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN ILearner";

using Plan = std::map<std::string, uint64_t>;  // Relative path to the bytes' fingerprint.

// FNV-1a: a recording that was converted differs from its plain bytes all over.
std::optional<uint64_t> Fingerprint(const std::string& path) {
  const std::optional<std::string> bytes = Speech::Utils::ReadWholeFile(path);
  if (!bytes) return std::nullopt;
  uint64_t hash = 14695981039346656037ULL;
  for (const char byte : *bytes) {
    hash = (hash ^ static_cast<uint8_t>(byte)) * 1099511628211ULL;
  }
  return hash;
}

// Nothing when there is no plan. A line that does not read ends it.
std::optional<Plan> ReadPlan(const std::string& path) {
  if (!FileUtil::FileExist(path)) return std::nullopt;
  const std::optional<std::string> text = Speech::Utils::ReadWholeFile(path);
  if (!text) return std::nullopt;
  Plan plan;
  std::istringstream lines(*text);
  uint64_t hash = 0;
  std::string name;
  while (lines >> std::hex >> hash >> name) plan.emplace(std::move(name), hash);
  return plan;
}

}  // namespace

ConversionJournal::ConversionJournal(std::string path, std::string root)
    : path_(std::move(path)), root_(std::move(root)) {}

bool ConversionJournal::ConvertOnce(const std::vector<std::string>& recordings,
                                    const std::function<bool(const std::string&)>& convert) const {
  std::optional<Plan> plan = ReadPlan(path_);
  const bool planned = plan.has_value();
  if (!planned) {
    plan.emplace();
    std::ostringstream text;
    for (const std::string& path : recordings) {
      const std::optional<uint64_t> hash = Fingerprint(path);
      if (!hash || !path.starts_with(root_)) continue;
      const std::string name = path.substr(root_.size());
      plan->emplace(name, *hash);
      text << std::hex << *hash << ' ' << name << '\n';
    }
    if (!Speech::Utils::ReplaceFile(path_, text.str(), Speech::Utils::Durability::kSynced)) {
      ZUN_LOGE("write conversion plan failed");
      return false;
    }
  }
  bool converted = true;
  for (const auto& [name, hash] : *plan) {
    // A plan made just now was read off these very bytes.
    const std::optional<uint64_t> now = planned ? Fingerprint(root_ + name) : hash;
    if (now && *now == hash) converted &= convert(root_ + name);
  }
  return converted;
}

void ConversionJournal::Forget() const { FileUtil::DeleteIfPresent(path_); }

}  // namespace Tonmerk::Zun
