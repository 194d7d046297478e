#pragma once

#include <string>
#include <vector>

#include "utils/file_queue.h"

namespace Tonmerk::Zun {

// A FileQueue whose entries are whole directories.
class DirQueue : public FileQueue {
 public:
  // Makes the files of `srcDir` the newest entry, under the directory's own name, then deletes the
  // oldest entries beyond the capacity, appending the paths of their files to `popped`. `srcDir` is
  // created when missing, and may already lie in the queue's directory. A copy that fails leaves no
  // new entry behind. With a capacity of 0 it does nothing and answers true.
  bool Push(const std::string& srcDir, std::vector<std::string>& popped);

 private:
  bool IsEntry(const std::string& /*path*/) const override { return true; }
  void DeleteEntry(const std::string& name, std::vector<std::string>& popped) override;
};

}  // namespace Tonmerk::Zun
