#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <json/value.h>

namespace Tonmerk::Zun {

// A JSON object that lives in memory and in one file. Safe to use from any thread: the content is
// reached only under the document's lock, so a change is made in place and never undoes another
// thread's. The lock is recursive; whoever holds it takes no other.
//
// The file is only ever replaced whole, and never before its content has been taken in: one that
// cannot be read is left alone, and so is a damaged registry, while damaged statistics are first
// renamed to the path plus ".damaged" (and a number, if need be). An empty file is an empty
// document, as the document itself writes one. The document reports outcomes; its owner logs them.
class JsonDocument {
 public:
  enum class Kind {
    kStatistics,  // A power cut may lose the latest write, and damage only costs figures.
    kRegistry,    // Every write is synced, and damage would lose whom it lists.
  };

  enum class LoadResult {
    kLoaded,
    kCreated,     // There was no file; now there is an empty one, if its folder exists.
    kUnreadable,  // Nothing is written until the file can be read.
    kDamaged,     // The file is no JSON object: see Damage(). A registry is never written then.
  };

  // A pointer that holds the document's lock for as long as it lives.
  template <typename Value>
  class Locked {
   public:
    Locked(std::recursive_mutex& mutex, Value& root) : lock_(mutex), root_(root) {}
    Value& operator*() const { return root_; }
    Value* operator->() const { return &root_; }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
    Value& root_;
  };

  // Touches no file. Load comes first.
  JsonDocument(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {}

  // Takes in the file's content. Changes that have not been written yet stay on top of it, and
  // memory keeps all that it holds unless the answer is kLoaded.
  LoadResult Load();

  const std::string& Path() const { return path_; }
  // After kDamaged, what is wrong with the file, in a few words.
  std::string Damage() const;

  // The root, an object or null. An edit changes its members, in memory only; let go of it before
  // flushing.
  Locked<const Json::Value> Read() const { return {mutex_, root_}; }
  Locked<Json::Value> Edit();

  // Writes the document as one line, unless the file holds just that already. On failure the file
  // is as it was and the changes wait in memory for the next try.
  [[nodiscard]] bool Flush();

  // Edit and Flush as one step, all or nothing: when `edit` answers false or throws, or the write
  // fails, memory goes back to what it held.
  [[nodiscard]] bool Commit(const std::function<bool(Json::Value& root)>& edit);

  // Forgets everything. The next Flush leaves an empty file, whatever was there.
  void Clear();

 private:
  enum class FileState { kUnread, kDamaged, kKnown };

  LoadResult CreateFile();
  LoadResult TakeIn(std::string text);
  bool Write();

  const std::string path_;
  const Kind kind_;

  mutable std::recursive_mutex mutex_;
  Json::Value root_;
  bool edited_ = false;  // Whether root_ may differ from fileText_.
  FileState fileState_ = FileState::kUnread;
  std::string fileText_;    // What the file held when it was last parsed or written.
  std::string damage_;      // Why the file did not parse, while fileState_ is kDamaged.
  bool mustWrite_ = false;  // Whether the file may hold something else by now.
};

}  // namespace Tonmerk::Zun
