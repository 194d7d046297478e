#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <json/value.h>

#include "config/json_document.h"
#include "config/zun_types.h"

namespace Tonmerk::Zun {

// The history's Constants::SERVICE_STATE: what the engine was last asked to do.
enum ServiceState : int32_t {
  SERVICE_STATE_VERIFY = 0,
  SERVICE_STATE_ENROLL = 1,
  SERVICE_STATE_REENROLL = 2,
};

// What a data directory remembers across restarts: the region, times, the three-level state and
// statistics. config/constants.h names the nodes and keys. Every operation is atomic and may be
// called from any thread. Writes change memory; Flush takes them to the file.
//
//   history->UpdateAlgNode(Constants::PELMOR_ZUN_INFO, algType,
//                          {{Constants::ENROLL_MODEL_SCORE, score},
//                           {Constants::ENROLL_MODEL_THRESHOLD, threshold}});
//   history->Flush();
//
// A value of the wrong type reads as absent, and a write replaces a node that is not an object.
class HistoryInfoMgr {
 public:
  using Fields = std::initializer_list<std::pair<std::string_view, Json::Value>>;
  using NodeEditor = std::function<void(Json::Value& node)>;

  // Gathers writes. While a batch lives, a Flush on any thread writes nothing; the end of each
  // batch writes once, if anything changed. End it before the request is answered.
  class WriteBatch {
   public:
    explicit WriteBatch(std::shared_ptr<HistoryInfoMgr> history);  // Null does nothing.
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

   private:
    const std::shared_ptr<HistoryInfoMgr> history_;
  };

  // The store of `dataDir`, loaded on first use. Null for an empty `dataDir` or without memory.
  static std::shared_ptr<HistoryInfoMgr> GetInst(const std::string& dataDir);

  // Lets the store go, unwritten, once nobody holds it any more.
  static void ReleaseSelf(const std::string& dataDir);

  explicit HistoryInfoMgr(std::string filePath);  // For GetInst.

  // Writes the file if anything changed. False, and logged, when that fails; the file is then as it
  // was. Flush leaves the write to an open batch; FlushNow is for those who must know the outcome.
  bool Flush();
  bool FlushNow();

  // Takes in what another process has written. Changes that are not written yet are kept.
  void ReLoad();

  // Forgets everything, and flushes.
  void Clear();

  // Top-level members. Absent ones read as null, "" and 0.
  Json::Value GetNode(std::string_view node) const;
  std::string ReadSubRoot(std::string_view node) const;  // As indented JSON text.
  int32_t ReadInt(std::string_view key) const;
  int64_t ReadLong(std::string_view key) const;
  void WriteInt(std::string_view key, int32_t value);
  void WriteLong(std::string_view key, int64_t value);

  // Keys of a top-level node.
  std::string ReadStr(std::string_view node, std::string_view key) const;
  Json::Value ReadNodeKey(std::string_view node, std::string_view key) const;
  void WriteStr(std::string_view node, std::string_view key, const std::string& value);
  void WriteNodeKey(std::string_view node, std::string_view key,
                    const Json::Value& value);  // Flushes.
  // Sets these keys and leaves the others.
  void UpdateNode(std::string_view node, Fields fields);
  // For a change that depends on what is there, such as a counter. `edit` is given an object and
  // runs under the store's lock, so it takes no other.
  void EditNode(std::string_view node, const NodeEditor& edit);

  // The same for the member "AlgType_<type>" of a top-level node.
  Json::Value ReadAlgKey(std::string_view node, AlgType type, std::string_view key) const;
  std::string ReadAlgStr(std::string_view node, AlgType type, std::string_view key) const;
  void UpdateAlgNode(std::string_view node, AlgType type, Fields fields);
  void EditAlgNode(std::string_view node, AlgType type, const NodeEditor& edit);

  // The energies of kept recordings. ClearEnergy keeps only a positive average.
  float ReadEnergy(std::string_view key) const;
  void WriteEnergy(std::string_view key, float value);
  void ClearEnergy();

  // The filter settings of kept recordings. ALG_TYPE_GMM has none; all other types share the
  // x-vector's node of Constants::FILTER_INFO.
  void WritePcmFilterInfo(AlgType type, std::string_view key, const Json::Value& value);
  void DeletePcmFilterInfo(AlgType type, std::string_view key);

  // Each fills a node that does not exist yet with its keys, all Constants::NOT_MEASURED.
  void InitZunInfo(AlgType type);
  void InitAutoLearnInfo(AlgType type);
  void InitZunStateInfo();
  void InitCaPath();

 private:
  JsonDocument document_;
  std::atomic<int> openBatches_ = 0;
};

}  // namespace Tonmerk::Zun
