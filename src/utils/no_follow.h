// Reaching a path without following a symbolic link anywhere on the way. The engine's paths begin
// with its data directory in canonical form, so a link that such a walk meets was planted inside
// that directory, and following it could lead the engine to list, change or copy files elsewhere.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {

// The directory that holds the last component of a path, open for the calls that take a directory
// (O_PATH: it can be neither listed nor synced), and that component.
// The component is "." for "/" and for a path that ends in ".".
struct ParentDir {
  UniqueFd fd;
  std::string name;
};

// Nothing, with errno set, when a directory on the way is missing, is no directory or is a link.
std::optional<ParentDir> OpenParentNoFollow(const std::string& path);

// Opens `path` with `flags`, to which O_NOFOLLOW and O_CLOEXEC are added, so that a link at any
// component fails the call. `mode` is for O_CREAT.
UniqueFd OpenNoFollow(const std::string& path, int flags, mode_t mode = 0);

// What `path` itself is, a link included. Nothing, with errno set, when it cannot be reached.
std::optional<struct stat> StatNoFollow(const std::string& path);

}  // namespace Tonmerk::Speech::Utils
