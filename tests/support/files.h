// Files and folders for tests. Whatever fails here throws, and so fails the test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tonmerk::Testing {

// A new, empty folder that goes away with the object. It is on tmpfs where the machine has one.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Has every later TempDir of this process made in `parent`. A child process that may be killed, and
// so never destroy its folders, calls this first with a folder of its parent, which removes them.
void MakeTempDirsIn(const TempDir& parent);

// Creates the folders that lead to `path` as well.
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// The regular files anywhere below `dir`, relative to it and sorted. None when `dir` is absent.
std::vector<std::string> ListFiles(const std::string& dir);

// The full path of a file or folder of the checkout, such as "tests/data/pcm/short.pcm".
std::string SourcePath(std::string_view relativePath);

}  // namespace Tonmerk::Testing
