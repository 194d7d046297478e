// A mark in the data directory: a name whose presence says that some work is under way and must be
// finished or undone, by this process or a later one. Every change of a mark is synced, file and
// folder: once Set has answered true the mark stands through a crash or a power cut, and once Clear
// has answered true it is gone for good. After false the mark may be either way, but never set
// with half of its content. Nothing here locks: the threads that share a mark take turns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/input_file.h"

namespace Tonmerk::Speech::Utils {

class DurableMark {
 public:
  enum class Form {
    kFile,
    kFolder,  // An empty folder, for a mark that has always been one. It holds no content.
  };

  explicit DurableMark(std::string path, Form form = Form::kFile);

  // Makes the mark stand, holding `content`, which replaces what it held as one step.
  [[nodiscard]] bool Set(std::string_view content = {}) const;
  // Removes the mark. True also when there was none, once that is sure to last.
  bool Clear() const;

  bool IsSet() const;
  // What the mark holds. Nothing when it is not set or cannot be read.
  std::optional<std::string> Read() const;
  // The same, for a mark that is a file, told apart from a mark that is not set: then an empty
  // content. Nothing only when it could not be read.
  FileReading ReadIfSet() const;

 private:
  bool SyncParent() const;

  std::string path_;
  Form form_;
};

}  // namespace Tonmerk::Speech::Utils
