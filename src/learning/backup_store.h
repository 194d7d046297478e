#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tonmerk::Zun {

// A bounded directory of backup sets: the recordings that models were learned from, kept so that
// they can be learned again. A set is a directory named by a time stamp, and appears whole or not
// at all, also in a crash. Nothing is remembered but the place. For one thread at a time.
class BackupStore {
 public:
  // The files of `sourceDir`, which go into the directory `piece` of a set.
  struct Part {
    std::string sourceDir;
    const char* piece;
  };

  BackupStore() = default;
  // A set is put together in `stagingDir`, which lies outside `dir` and is the store's to delete.
  BackupStore(std::string dir, uint32_t capacity, std::string stagingDir);

  const std::string& Dir() const { return dir_; }
  uint32_t Capacity() const { return capacity_; }

  // The paths of the sets, oldest first.
  std::vector<std::string> List() const;

  // Copies `parts` into a new set, and only then deletes the oldest sets beyond the capacity.
  // Answers the paths of the files that went with those; or nothing, with the store unchanged, when
  // a copy failed or there was no file to copy.
  std::optional<std::vector<std::string>> Add(const std::string& name,
                                              const std::vector<Part>& parts) const;

  // Copies `parts` into a new set as Add does, whatever the capacity, and deletes no other set.
  // False, with the store unchanged, when a copy failed or there was no file to copy.
  bool Adopt(const std::string& name, const std::vector<Part>& parts) const;

 private:
  bool Stage(const std::vector<Part>& parts) const;

  std::string dir_;
  uint32_t capacity_ = 0;
  std::string stagingDir_;
};

}  // namespace Tonmerk::Zun
