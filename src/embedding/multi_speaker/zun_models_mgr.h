#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "algorithm/i_model.h"
#include "backend/tee/ta_read_back.h"
#include "embedding/multi_speaker/speaker_document.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

struct ZunModelsMgrOpts {
  // A local model is ENROLL_DIR/SPEAKER/td/NAME, with "ti" for the text "Default", and under
  // `learnDir` unless it was enrolled. The trusted application has no use for either directory.
  std::string enrollDir;
  std::string learnDir;
  size_t maxModelIdNum = 1;  // The most speakers.
  uint32_t dim = 0;          // Of an embedding.
  bool isInTa = false;
};

// The speakers of one data directory: their models, in files or in the trusted application, and the
// document that lists them. Engines on one directory share it. Safe to use from any thread.
//
// A model is stored before it is listed, replaced in one step, and removed before it is struck off.
// So whenever the process dies, no other speaker is touched and this one has the old model, the new
// one or none; removing the speaker once more clears whatever is left.
class ZunModelsMgr {
 public:
  // The store of `dataDir`, which lives for as long as somebody holds it. Null for an empty
  // `dataDir` or without memory.
  static std::shared_ptr<ZunModelsMgr> GetInst(const std::string& dataDir);

  explicit ZunModelsMgr(std::string filePath);  // For GetInst.

  // Loads every speaker. One whose model cannot be loaded is not scored, but still takes up a
  // place. False, with nothing changed, while the document cannot be read.
  [[nodiscard]] bool Init(const ZunModelsMgrOpts& opts);

  // Stores `model` as the enrolment of the speaker `model->modelId`, in place of an earlier one.
  // That id must be valid (see SpeakerDocument), and the model never changed again. Refused once
  // the store is full, even for a speaker who is in it.
  //
  // Where there is `confirm`, it is called once the model has been handed to the store, with what
  // the store answered, and the model is listed only where it answers true: it reads back what the
  // trusted application holds. What the store may hold after false is then for the caller to take
  // back. It must not call this store.
  ErrorCode SaveModel(const std::string& text, const std::shared_ptr<IModel>& model,
                      const std::function<bool(bool stored)>& confirm = {});

  // True when nothing of the speaker is left, also if there was nothing. `modelId` must be safe to
  // put into a path. Where there is `readBack`, the speaker stays listed until it reads back that
  // the trusted application holds nothing of them (see ReadBack).
  [[nodiscard]] bool RemoveSpeaker(const std::string& modelId,
                                   const std::function<TaReading<float>()>& readBack = {});
  // Unlists a speaker whose commit was refused, whatever the removal of their models answers, so
  // that nothing of them is scored or counts against room. True when nothing of them is left; what
  // the trusted application may still hold is overwritten by the next save of that id.
  [[nodiscard]] bool ForgetRefusedSpeaker(const std::string& modelId,
                                          const std::function<TaReading<float>()>& readBack);

  // Removes what the trusted application holds of a speaker who stays listed, and is then scored by
  // nothing: what it holds may be another voice. True once `readBack` finds nothing there.
  [[nodiscard]] bool ClearSpeaker(const std::string& modelId,
                                  const std::function<TaReading<float>()>& readBack) const;

  // By speaker, then text, then type. The models are for reading only.
  ModelList GetAllModelIdModels() const;

  bool IsModelIdNumExceed() const;

 private:
  using Entry = SpeakerDocument::Entry;
  using Models = std::map<Entry, std::shared_ptr<IModel>>;

  void LoadSpeaker(const std::string& modelId);
  std::shared_ptr<IModel> LoadModel(const std::string& modelId, uint32_t id,
                                    const Entry& entry) const;
  std::string ModelDir(const std::string& modelId, const Entry& entry) const;
  bool StoreModel(IModel& model, const Entry& entry) const;
  void SaveModelToMem(const std::shared_ptr<IModel>& model, const Entry& entry);
  // True once nothing of the speaker's models is left, and `readBack`, where there is one, finds
  // nothing either.
  bool RemoveModels(const std::string& modelId,
                    const std::function<TaReading<float>()>& readBack = {}) const;

  mutable std::mutex mutex_;  // Guards all below, and the stored models.
  SpeakerDocument document_;
  ZunModelsMgrOpts opts_;
  std::map<std::string, Models> modelIdMap_;
};

}  // namespace Tonmerk::Zun
