#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "utils/data.h"

namespace Tonmerk::Zun {

// The files of one directory as a bounded queue, oldest first, that deletes what falls out of it.
// Names start with a stamp of TimeUtil::GetCurrTimeUs. The files outlive the object. For one thread
// at a time.
class FileQueue {
 public:
  virtual ~FileQueue() = default;

  // The paths of the files that a queue of `dir` holds, oldest first. `dir` ends with a slash.
  static std::vector<std::string> PathsIn(const std::string& dir);

  // Takes the entries of `dir`, which ends with a slash, in the order of their names. When it
  // cannot be listed the previous entries stay.
  void InitQueue(const std::string& dir, uint32_t capacity);
  void RefreshQueue() { InitQueue(dir_, capacity_); }

  uint32_t Count() const { return names_.size(); }
  bool IsFull() const { return Count() >= capacity_; }
  const std::deque<std::string>& Names() const { return names_; }
  const std::string& Dir() const { return dir_; }

  // Saves `data` as the newest entry, then deletes the oldest beyond the capacity, appending their
  // paths to `popped`. With a capacity of 0 it saves nothing and answers true.
  bool Push(const std::string& name, IData& data);
  bool Push(const std::string& name, IData& data, std::vector<std::string>& popped);

  // Saves `data` as the newest entry, whatever the capacity.
  bool PushAndSave(const std::string& name, IData& data);

  // Deletes the oldest entry, if there is one. It leaves the queue even if it cannot be deleted.
  void PopAndDelete(std::vector<std::string>& popped);
  void Clear();

  // If the queue is full, deletes from its old end the entries that are at least `seconds` old.
  void DeleteExpiredFiles(int seconds);

  // Whether the newest entry is at least `seconds` old, or there is none.
  bool IsLatestFileExpired(int seconds) const;

 protected:
  uint32_t Capacity() const { return capacity_; }
  void Append(const std::string& name);
  void TrimToCapacity(std::vector<std::string>& popped);

 private:
  // Whether what lies at `path` belongs to the queue. A sub-directory does not.
  virtual bool IsEntry(const std::string& path) const;
  // Deletes an entry from the disk and appends the paths of the files that it stood for.
  virtual void DeleteEntry(const std::string& name, std::vector<std::string>& popped);

  std::deque<std::string> names_;
  std::string dir_;
  uint32_t capacity_ = 0;
};

}  // namespace Tonmerk::Zun
