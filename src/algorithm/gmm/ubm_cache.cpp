#include "algorithm/gmm/ubm_cache.h"

#include <sys/stat.h>

#include <utility>

#include "algorithm/gmm/gmm_implement.h"

namespace Tonmerk::Zun {

// The time is that of the last change of status, which unlike that of the data cannot be set back.
UbmCache::FileStamp UbmCache::StampOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  return {static_cast<int64_t>(status.st_dev), static_cast<int64_t>(status.st_ino), status.st_size,
          status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

const Ubm* UbmCache::Get(const std::string& path) {
  // Taken before the reading, so that a change in between shows at the next call.
  const FileStamp stamp = StampOf(path);
  if (!ubm_ || stamp != stamp_) {
    std::optional<GmmInfo> info = GmmImplement::LoadUbmModel(path);
    ubm_ = info ? std::make_unique<Ubm>(*std::move(info)) : nullptr;
    stamp_ = stamp;
  }
  return ubm_.get();
}

}  // namespace Tonmerk::Zun
