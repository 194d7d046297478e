#include "utils/path_check.h"

#include <algorithm>
#include <climits>
#include <string>

#include "utils/replace_file.h"
#include "utils/string_util.h"

namespace Tonmerk::Speech::Utils {

bool IsSafePathComponent(std::string_view name) {
  constexpr std::string_view kSlashAndNul("/\0", 2);
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         name.find_first_of(kSlashAndNul) == std::string_view::npos && !IsTemporaryFileName(name);
}

bool IsSafeSubPath(std::string_view piece) {
  return std::ranges::all_of(StringUtil::Split(piece, "/"), [](const std::string& name) {
    return name == "." || IsSafePathComponent(name);
  });
}

}  // namespace Tonmerk::Speech::Utils
