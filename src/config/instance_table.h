#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Tonmerk::Zun {

// The process's stores of one class, at most one for each file. Safe to use from any thread.
//
// Releasing a store only ends the table's hold on it. It lives on for whoever else holds it, and
// until they let go it is also what Get answers, so two stores never write one file.
template <typename Store>
class InstanceTable {
 public:
  // Never destroyed: a host may destroy an engine while the process exits.
  static InstanceTable& Instance() {
    static auto* const table = new InstanceTable;
    return *table;
  }

  // The store of `path`, made by `create()` when there is none. That may answer null, and is then
  // asked again next time.
  template <typename Factory>
  std::shared_ptr<Store> Get(const std::string& path, Factory create) {
    const std::scoped_lock lock(mutex_);
    Entry& entry = entries_[path];
    if (!entry.held) entry.held = entry.alive.lock();
    if (!entry.held) entry.alive = entry.held = create();
    return entry.held;
  }

  void Release(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    if (const auto found = entries_.find(path); found != entries_.end()) found->second.held.reset();
    std::erase_if(entries_, [](const auto& entry) { return entry.second.alive.expired(); });
  }

 private:
  struct Entry {
    std::shared_ptr<Store> held;
    std::weak_ptr<Store> alive;
  };

  InstanceTable() = default;

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace Tonmerk::Zun
