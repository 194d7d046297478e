#include "utils/no_follow.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "utils/string_util.h"

namespace Tonmerk::Speech::Utils {
namespace {

// O_PATH needs no more than the right to search a directory, as a plain walk of the path does.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::optional<ParentDir> OpenParentNoFollow(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  std::vector<std::string> components = StringUtil::Split(path, "/");
  std::erase(components, std::string());
  std::string name = components.empty() ? "." : std::move(components.back());
  if (!components.empty()) components.pop_back();

  UniqueFd dir(open(path.front() == '/' ? "/" : ".", kDirFlags));
  for (const std::string& component : components) {
    if (!dir.IsOpen()) break;
    dir = UniqueFd(openat(dir.Get(), component.c_str(), kDirFlags));
  }
  if (!dir.IsOpen()) return std::nullopt;
  return ParentDir{std::move(dir), std::move(name)};
}

UniqueFd OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  const auto parent = OpenParentNoFollow(path);
  if (!parent) return UniqueFd(-1);
  return UniqueFd(
      openat(parent->fd.Get(), parent->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::optional<struct stat> StatNoFollow(const std::string& path) {
  const auto parent = OpenParentNoFollow(path);
  struct stat status {};
  if (!parent ||
      fstatat(parent->fd.Get(), parent->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return status;
}

}  // namespace Tonmerk::Speech::Utils
