// The one way in which the library writes a file: into a temporary file beside it, with every step
// checked, which is then renamed. Whatever fails and whenever the process dies, the path holds
// either what it held before or all of the new bytes. Safe to use from any thread or process; of
// two writers of one path the later one wins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/no_follow.h"
#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {

enum class Durability {
  kSynced,    // Survives a power cut once written: models, registries, recordings.
  kUnsynced,  // A power cut may cost the file its content: statistics.
};

enum class FileAccess { kDefault, kOwnerOnly };

// Creates or replaces `path`, whose directory must exist and be reached without a link. A link at
// `path` itself is replaced, never written through. After false, which is logged with its
// cause, the file is as it was. The exception is a disk that fails the final sync of the directory
// and then also refuses to take the old content back.
[[nodiscard]] bool ReplaceFile(const std::string& path, std::string_view bytes,
                               Durability durability);
[[nodiscard]] bool ReplaceFile(const std::string& path, std::span<const std::byte> bytes,
                               Durability durability);

// The same in steps, for content that comes in pieces or a caller that tells failures apart.
// Destroyed before a successful Commit, it leaves no trace.
class FileReplacer {
 public:
  explicit FileReplacer(std::string path, FileAccess access = FileAccess::kDefault);
  ~FileReplacer();

  bool IsOpen() const { return fd_.IsOpen(); }

  // After one failure every later call fails, so checking Commit is enough.
  bool Write(const void* bytes, size_t count);
  [[nodiscard]] bool Commit(Durability durability);

 private:
  int CreateTemporary(mode_t mode);
  bool Fail(const char* step);

  std::string path_;
  std::optional<ParentDir> parent_;  // Nothing when the directory could not be reached.
  std::string temporaryName_;        // Empty when there is no temporary file to remove.
  UniqueFd fd_;
};

// Makes what was renamed into `dir` survive a power cut.
bool SyncDirectory(const std::string& dir);

// Whether a directory entry is such a temporary file. FileUtil's listings leave these out.
bool IsTemporaryFileName(std::string_view name);

// Whether it is one whose process has died, so that nobody will ever rename or remove it.
bool IsAbandonedFileName(std::string_view name);

}  // namespace Tonmerk::Speech::Utils
