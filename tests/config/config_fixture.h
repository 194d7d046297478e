#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config_parser.h"
#include "config/history_info_mgr.h"
#include "config/zun_models_info_mgr.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {

// An empty configuration directory, and a data directory as the engine lays it out.
class ConfigFixture : public testing::Test {
 protected:
  static constexpr char kJsonFile[] = "zun_domainDict_03.dat";

  ConfigFixture() { Speech::Utils::FileUtil::CreateRecursiveDir(dataDir_ + "/zun"); }
  ~ConfigFixture() override { ReleaseStores(); }

  void ReleaseStores() const {
    HistoryInfoMgr::ReleaseSelf(dataDir_);
    ZunModelsInfoMgr::ReleaseSelf(dataDir_);
  }

  ConfigParser Configure(std::string_view content, const std::string& name = kJsonFile) const {
    Testing::WriteFile(configDir_ + name, content);
    return {configDir_, dataDir_};
  }

  const Testing::TempDir root_;
  const std::string configDir_ = root_ / "config/";
  const std::string dataDir_ = root_ / "data";
  const Testing::LogCapture log_;
};

}  // namespace Tonmerk::Zun
