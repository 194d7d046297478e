/*
 * Keeps the registry of speakers in one JSON document, nested by speaker, text and model. Add and
 * Remove change it through Commit, which edits the tree and writes the file in one call. Reading
 * is lenient with single entries, which are skipped when they do not fit, while Load refuses a
 * document that is damaged as a whole.
 */
#include "embedding/multi_speaker/speaker_document.h"

#include <utility>

#include "config/json_access.h"
#include "platform/log.h"
#include "utils/path_check.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::IsSafePathComponent;
using Speech::Utils::StringUtil;

constexpr char kLogTag[] = "ZUN ZunModelsMgr";
constexpr char kFileLogTag[] = "ZUN ZunJsonFilesMgr";

// Each level's key is a prefix and a name, as in {"ModelId_ann": {"Id": 3, "ModelId": "ann",
// "Text_hello": {"Model_m1": {"Type": 0}}}}.
constexpr char kSpeakerPrefix[] = "ModelId_";
constexpr char kTextPrefix[] = "Text_";
constexpr char kModelPrefix[] = "Model_";
constexpr char kId[] = "Id";
constexpr char kModelId[] = "ModelId";
constexpr char kType[] = "Type";

// The test is needed because getMemberNames does not accept numbers, texts or arrays, which a
// stored file may hold here.
std::vector<std::string> KeysOf(const Json::Value& node) {
  return node.isObject() ? node.getMemberNames() : std::vector<std::string>();
}

// What follows `prefix` in each of `keys` that starts with it.
std::vector<std::string> TruncateListWithPrefix(const std::vector<std::string>& keys,
                                                const std::string& prefix) {
  std::vector<std::string> rests;
  for (const std::string& key : keys) {
    // A key that is the bare prefix has no name and is dropped. In a speaker's node "Id" and
    // "ModelId" lack the text prefix, so the warning below also appears for a sound document.
    if (key.starts_with(prefix) && key != prefix) {
      rests.push_back(key.substr(prefix.size()));
    } else {
      ZUN_LOGW("current str not contain prefix: %{public}s", prefix);
    }
  }
  return rests;
}

std::vector<std::string> ParseKeyListWithPrefix(const Json::Value& node,
                                                const std::string& prefix) {
  const std::vector<std::string> keys = KeysOf(node);
  if (keys.empty()) ZUN_LOGE("no json kv pair");
  return TruncateListWithPrefix(keys, prefix);
}

void ReadModels(const Json::Value& node, const std::string& text,
                std::vector<SpeakerDocument::Entry>& entries) {
  // `entries` already holds the models of earlier texts, so only growth beyond this size shows
  // that the present text added one.
  const size_t before = entries.size();
  const std::vector<std::string> names = ParseKeyListWithPrefix(node, kModelPrefix);
  if (names.empty()) ZUN_LOGW("no model name");
  for (const std::string& name : names) {
    const Json::Value& model = MemberOf(node, kModelPrefix + name);
    const Json::Value& type = MemberOf(model, kType);
    if (model.empty()) {
      ZUN_LOGW("model name json is empty");
    } else if (!IsSafePathComponent(name)) {
      ZUN_LOGW("model name is not valid");
    } else if (type.isUInt() && type.asUInt() < LEARN_MODEL_TYPE_ALL) {
      // Reached only for unsigned types below 9; a 9, a negative number or a text is passed over
      // without a message of its own.
      entries.push_back({text, static_cast<LearnModelType>(type.asUInt()), name});
    }
  }
  if (entries.size() == before) ZUN_LOGW("no relate models");
}

}  // namespace

bool SpeakerDocument::IsValidModelId(const std::string& modelId) {
  // Bytes that are not UTF-8 would be written as other characters, and so as someone else's id.
  Json::Value read;
  return IsSafePathComponent(modelId) &&
         StringUtil::ParseJsonStr(StringUtil::WriteJsonStr(modelId), read) && read == modelId;
}

SpeakerDocument::SpeakerDocument(std::string path)
    : document_(std::move(path), JsonDocument::Kind::kRegistry) {}

bool SpeakerDocument::Load() {
  switch (document_.Load()) {
    case JsonDocument::LoadResult::kLoaded:
      ZUN_LOG(kInfo, kFileLogTag, "Load file succ");
      break;
    // A missing file is no failure: the registry starts without speakers.
    case JsonDocument::LoadResult::kCreated:
      ZUN_LOG(kWarning, kFileLogTag, "dst file not exist, create it");
      break;
    case JsonDocument::LoadResult::kDamaged:
      // Read as empty, the next change would forget every speaker.
      ZUN_LOG(kError, kFileLogTag, "Parse file failed: %{public}s: %{public}s", document_.Path(),
              document_.Damage());
      return false;
    case JsonDocument::LoadResult::kUnreadable:
      ZUN_LOG(kError, kFileLogTag, "Open file failed");
      return false;
  }
  return true;
}

// Lists ids by their keys alone, so Read may still refuse one of them.
std::vector<std::string> SpeakerDocument::ModelIds() const {
  return TruncateListWithPrefix(KeysOf(*document_.Read()), kSpeakerPrefix);
}

// Looks only for the key, so it also finds a node that Read would refuse, and Remove can delete
// it.
bool SpeakerDocument::Contains(const std::string& modelId) const {
  return FindMember(*document_.Read(), kSpeakerPrefix + modelId) != nullptr;
}

std::optional<SpeakerDocument::Speaker> SpeakerDocument::Read(const std::string& modelId) const {
  // `root` has to stay in scope, since `node` refers into the tree that it holds.
  const auto root = document_.Read();
  const Json::Value& node = MemberOf(*root, kSpeakerPrefix + modelId);
  if (node.empty()) {
    ZUN_LOGW("no model id");
    return std::nullopt;
  }
  // The id is stored twice and both must agree: a node under "ModelId_ann" that names "bob" is
  // refused.
  if (MemberOf(node, kModelId) != modelId || !IsSafePathComponent(modelId)) {
    ZUN_LOGW("model id is not valid");
    return std::nullopt;
  }

  // A missing or unsuitable number is read as 0 and does not cost the speaker their models.
  Speaker speaker{.id = node[kId].isUInt() ? node[kId].asUInt() : 0};
  const std::vector<std::string> texts = ParseKeyListWithPrefix(node, kTextPrefix);
  if (texts.empty()) ZUN_LOGW("no text models");
  for (const std::string& text : texts) ReadModels(node[kTextPrefix + text], text, speaker.entries);
  // A speaker without a single usable model is answered like one who is not there.
  if (!speaker.entries.empty()) return speaker;
  ZUN_LOGW("no text models name");
  return std::nullopt;
}

// Adds the model beside the speaker's others; one of the same text and name only has its type
// replaced.
bool SpeakerDocument::Add(const std::string& modelId, uint32_t id, const Entry& entry) {
  ZUN_LOGI("save model to file enter");
  return Commit([&](Json::Value& root) {
    Json::Value& speaker = EnsureMember(root, kSpeakerPrefix + modelId);
    // Must come before the id is written, after which the node is no longer empty. A speaker
    // stored with 3 keeps it when a later call passes 7.
    if (speaker.empty()) speaker[kId] = id;
    // Also in a node that exists: under another id, the next load would pass the model over.
    speaker[kModelId] = modelId;
    Json::Value& text = EnsureMember(speaker, kTextPrefix + entry.text);
    EnsureMember(text, kModelPrefix + entry.name)[kType] = entry.type;
  });
}

// An absent speaker counts as removed, and the file is not written.
bool SpeakerDocument::Remove(const std::string& modelId) {
  if (!Contains(modelId)) {
    ZUN_LOGE("model id not exist in file");
    return true;
  }
  return Commit([&](Json::Value& root) { root.removeMember(kSpeakerPrefix + modelId); });
}

bool SpeakerDocument::Commit(const std::function<void(Json::Value& root)>& edit) {
  // The edits made here cannot refuse, hence the constant true, and a false result is reported as
  // a failed write.
  const bool written = document_.Commit([&edit](Json::Value& root) {
    edit(root);
    return true;
  });
  if (!written) ZUN_LOG(kError, kFileLogTag, "Write json file failed");
  return written;
}

}  // namespace Tonmerk::Zun
