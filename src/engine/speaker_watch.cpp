#include "engine/speaker_watch.h"

#include "config/instance_table.h"

namespace Tonmerk::Zun {
namespace {

using Counter = std::atomic<uint64_t>;

// It lasts for as long as some engine watches the directory.
std::shared_ptr<Counter> CounterOf(const std::string& dataDir) {
  auto& table = InstanceTable<Counter>::Instance();
  auto counter = table.Get(dataDir, [] { return std::make_shared<Counter>(0); });
  table.Release(dataDir);
  return counter;
}

}  // namespace

SpeakerWatch::SpeakerWatch(const std::string& dataDir)
    : changes_(CounterOf(dataDir)), known_(*changes_) {}

}  // namespace Tonmerk::Zun
