/*
 * Makes throwaway folders and reads, writes and lists files for tests. A TempDir picks its place
 * when constructed, from a parent kept once per process, and removes everything in it when
 * destroyed.
 */
#include "support/files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Tonmerk::Testing {

namespace fs = std::filesystem;

namespace {

// Where new folders go. Empty for the machine's own temporary folder.
std::string& Parent() {
  static std::string parent;
  return parent;
}

}  // namespace

TempDir::TempDir() {
  const fs::path parent = !Parent().empty()               ? fs::path(Parent())
                          : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                          : fs::temp_directory_path();
  path_ = parent / "zun-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so path_ then holds the real path.
  if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("cannot create " + path_);
}

TempDir::~TempDir() {
  // An error here is dropped, since a destructor must not throw.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Only the path is copied, so `parent` has to outlive the folders made in it.
void MakeTempDirsIn(const TempDir& parent) { Parent() = parent.Path(); }

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary);
  // Without the flush, a write that fails late would go unnoticed in the stream's destructor.
  if (!(file << bytes << std::flush)) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (!fs::exists(dir)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(dir));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string SourcePath(std::string_view relativePath) {
  return fs::path(ZUN_SOURCE_DIR) / relativePath;
}

}  // namespace Tonmerk::Testing
