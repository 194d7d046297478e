// The check that a name from outside (a user id, a region, a mapped directory) passes before it
// enters a path.
#pragma once

#include <string_view>

namespace Tonmerk::Speech::Utils {

// Whether `name` can only name one ordinary entry of the directory it is joined to: it is not
// empty, ".", ".." or a temporary file's name, holds no slash or NUL, and fits the file system.
bool IsSafePathComponent(std::string_view name);

// The same for a piece that may span directories, such as "a/b/": whether, appended to a directory
// and a slash, it stays inside that directory. An empty piece does.
bool IsSafeSubPath(std::string_view piece);

}  // namespace Tonmerk::Speech::Utils
