#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "algorithm/algorithm_config.h"
#include "backend/tee/ta_read_back.h"
#include "config/config_parser.h"
#include "config/text_dir_parser.h"
#include "embedding/rvector/zun_model_group.h"
#include "utils/file_lock.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class XvectorModel;
class ZunModelsInfoMgr;
struct UserModelInfo;

// Keeps three things in step: the user table in memory, the registry that lists every user's
// models, and the models themselves, in files or in the trusted application.
//
// The registry decides who exists, and each change to it is atomic. While a user's models are being
// written or erased, it lists that user without any: nobody is recognised as them, and nobody else
// gets their index. So whatever fails, no user is half there and no voice belongs to nobody. Init
// erases a user whom a crash has left in that state.
//
// In the trusted application every save and removal is read back (see ReadBack), and done only
// once it reads back so. A refused new user leaves nothing that counts against room, even where the
// application cannot remove what it may hold of them: an index that nobody is given is never
// scored, and is cleared before it is given out again.
//
// One thread at a time. The stores of several engines may share a data directory: each change of
// users, Init included, runs in the engine's turn at writing there (see FileLock), and so does
// Refresh, which takes one.
class RvectorUserStore {
 public:
  // The enrolment model of each text.
  using Enrollment = std::map<std::string, std::shared_ptr<XvectorModel>>;

  // How the store reads back what the trusted application holds, which it can do only by scoring.
  struct TaReader {
    // The score of `model` as the test against the enrolment of the user `index` for `text`.
    std::function<TaReading<float>(uint32_t index, const std::string& text,
                                   const XvectorModel& model)>
        enrolled;
    // The score that `model` gives its own embedding as that test (see IAlgorithm::OwnScoreInTa).
    std::function<std::optional<float>(const std::string& text, const XvectorModel& model)> own;
    // How many models, enrolled or learned, the user `index` has for the texts that can be scored.
    std::function<TaReading<size_t>(uint32_t index)> models;
  };

  // `reader` serves only in the trusted application.
  RvectorUserStore(AlgorithmConfig config, ConfigParser parser, TextDirParser textDirs,
                   TaReader reader = {});

  // Loads every user. A learned model that cannot be read is left out; an enrolled one fails this.
  ErrorCode Init();

  // Follows the users whom other engines have added, re-enrolled or removed since, in a turn.
  ErrorCode Refresh();

  // For a verification, in the engine's look at the directory, which keeps the other engines from
  // changing users until it ends: follows their changes, and the table then holds the users as they
  // left them. A verification scores the phrase and free speech each on its own, and in the trusted
  // application finds users by index alone; so both find the same users, and nobody whom another
  // engine has deleted. A user whose models cannot be loaded is left out. False, with nobody to be
  // accepted, where every user is to be loaded anew while a learning of this engine writes.
  [[nodiscard]] bool Read();

  ZunModelGroup& Table() { return table_; }
  const ZunModelGroup& Table() const { return table_; }

  // All or nothing. Like ReEnrollUser, it answers ERROR_CODE_CONFIG_INVALID, with nothing changed,
  // when the user would have more wake-up texts than are loaded, or two in one directory. Both
  // set `unread` where a read that comes before the first save failed: nothing was stored.
  ErrorCode AddUser(const std::string& userId, const Enrollment& enrollment, bool& unread);

  // Replaces the user's enrolment models one by one, each of them whole, and stops at the first
  // that is not kept, whose previous model stays. Learned models stay.
  ErrorCode ReEnrollUser(const std::string& userId, const Enrollment& enrollment, bool& unread);

  // True when nothing enrolled or learned of the user is left. After a failure the user may no
  // longer be recognised, but can be removed again. False for a user whom the registry does not
  // list, whose models are deleted all the same.
  bool RemoveUser(const std::string& userId);

 private:
  ErrorCode FollowRegistry();
  bool LoadUser(const UserModelInfo& record, UserModel& user) const;
  bool LoadModels(const UserModelInfo& record, const std::string& text, UserModel& user) const;
  ErrorCode LoadTaModels() const;

  void Place(XvectorModel& model, const std::string& userId, uint32_t index,
             const std::string& text, ModelType type) const;
  bool HasRoom(const std::string& userId, const Enrollment& enrollment) const;
  bool MakeUserEnrollModelDir(const std::string& dir) const;
  ErrorCode SaveEnrollment(const std::string& userId, UserModel& user, const Enrollment& enrollment,
                           bool& unread);
  // Whether the application holds nothing of the user `index` any more.
  bool RemoveTaUser(uint32_t index) const;
  ErrorCode SaveInTa(UserModel& user, const std::string& text, XvectorModel& model,
                     bool& unread) const;
  // With `confirmed`, only once the application holds nothing of the user any more.
  bool Erase(const std::string& userId, uint32_t index, bool confirmed = true);
  void EraseUnlisted(const std::string& userId);

  const AlgorithmConfig config_;
  const ConfigParser parser_;
  const TextDirParser textDirs_;
  const TaReader reader_;
  std::shared_ptr<ZunModelsInfoMgr> registry_;  // Not null once Init has succeeded.
  ZunModelGroup table_;
  // The changes of the data directory that the table holds (see FileLock::Changes).
  const std::shared_ptr<Speech::Utils::FileLock::Hold> hold_;
  uint64_t changesSeen_ = 0;
};

}  // namespace Tonmerk::Zun
