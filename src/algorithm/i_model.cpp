#include "algorithm/i_model.h"

namespace Tonmerk::Zun {

std::string IModel::GetModelName(const std::string& path) const {
  if (!path.empty()) return path;
  // The trusted application finds an r-vector by its name and its user, not by a directory.
  if (isInTa && (algType == ALG_TYPE_RVECTOR || algType == ALG_TYPE_RVECTOR_MS)) return name;
  if (directory.empty() || name.empty()) return {};
  return directory + "/" + name;
}

}  // namespace Tonmerk::Zun
