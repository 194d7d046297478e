#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Tonmerk::Zun {

// Tells an engine with one speaker that another engine of the process has replaced that speaker in
// their common data directory. Make it before the models are loaded. For one thread at a time.
class SpeakerWatch {
 public:
  explicit SpeakerWatch(const std::string& dataDir);

  // This engine has just saved a new speaker's model.
  void ReportChange() { known_ = ++*changes_; }

  // Whether the speaker whom this engine knows is no longer the directory's.
  bool IsOutdated() const { return known_ != *changes_; }

 private:
  const std::shared_ptr<std::atomic<uint64_t>> changes_;  // Shared by the directory's engines.
  uint64_t known_;
};

}  // namespace Tonmerk::Zun
