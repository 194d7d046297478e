/*
 * Maps a user and a text to the place of their models, as directories or as a slot number. The
 * text "Default" stands for text-independent use throughout: TextOf produces it, IsIndependent
 * tests for it, and the directory and slot functions branch on it before they look up a text's
 * directory. The functions keep no state and do not touch the file system.
 */
#include "embedding/rvector/model_tree.h"

#include "algorithm/algorithm_factory.h"
#include "config/constants.h"

namespace Tonmerk::Zun::ModelTree {
namespace {

// HasOwnTextSlot compares with less-than, so the phrase slots must stay below kIndependent.
enum Slot : int32_t { kFirstPhrase = 0, kSecondPhrase = 1, kIndependent = 2, kNone = 3 };

}  // namespace

std::string TextOf(const PcmBufferInfo& utterance) {
  return utterance.textType == TEXT_TYPE_TI ? Constants::DEFAULT_TEXT : utterance.text;
}

bool IsIndependent(const std::string& text) { return text == Constants::DEFAULT_TEXT; }

std::string EnrollDir(const std::string& dataDir, const std::string& userId) {
  return dataDir + Constants::IVECTOR_ENROLL_MODEL_DIR + "/" + userId;
}

std::string LearnDir(const std::string& dataDir, const std::string& userId) {
  return dataDir + Constants::ZUN_DIR + Constants::AUTOLEARN_DIR + Constants::IVECTOR_DIR + "/" +
         userId;
}

std::string TextTypeDir(const TextDirParser& textDirs, const std::string& text) {
  if (IsIndependent(text)) return Constants::TI_DIR;
  return Constants::TD_DIR + textDirs.GetTextDir(text) + "/";
}

int32_t TextSlot(const TextDirParser& textDirs, const std::string& text) {
  if (IsIndependent(text)) return kIndependent;
  const std::string directory = textDirs.GetTextDir(text);
  if (directory == "td1") return kFirstPhrase;
  if (directory == "td2") return kSecondPhrase;
  // A phrase with no directory lands in slot 2 beside "Default", and one with a directory such as
  // "td3" gets 3.
  return directory.empty() ? kIndependent : kNone;
}

bool HasOwnTextSlot(const TextDirParser& textDirs, const std::string& text) {
  // "Default" is let through first because its slot, 2, would fail the comparison that a phrase
  // must pass with 0 or 1.
  return IsIndependent(text) || TextSlot(textDirs, text) < kIndependent;
}

std::shared_ptr<XvectorModel> CreateModel(bool inTa) {
  // The cast also gives null when the factory's model is of another type.
  return std::dynamic_pointer_cast<XvectorModel>(
      AlgorithmFactory::CreateModel(ALG_TYPE_RVECTOR, inTa));
}

}  // namespace Tonmerk::Zun::ModelTree
