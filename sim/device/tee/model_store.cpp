/*
 * Keeps each key's bytes in a file of one directory, under a name that is the escaped key and can
 * be turned back into it. A write fills a partial file, flushes it, renames it over the old one
 * and flushes the directory, in that order, so that a reader finds one whole version. Nothing is
 * cached: sizes, contents and the list of keys come from the file system on each call.
 */
#include "device/tee/model_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Tonmerk::Sim {
namespace {

namespace fs = std::filesystem;

// A key may hold any byte and a file name may not, so these are written "%0", "%1" and "%2".
constexpr std::string_view kEscaped("%/\0", 3);

// The key "a/b%" becomes "a%1b%0". Escaping '%' itself is what makes the way back unambiguous.
std::string Escaped(std::string_view key) {
  std::string name;
  for (const char c : key) {
    const size_t index = kEscaped.find(c);
    name += index == std::string_view::npos ? std::string{c} : "%" + std::to_string(index);
  }
  return name;
}

std::string Unescaped(const std::string& name) {
  std::string key;
  for (size_t i = 0; i < name.size(); ++i) {
    // Takes the digit after a '%' as an index into kEscaped; `at` throws for one that Escaped does
    // not write.
    key += name[i] == '%' ? kEscaped.at(name[++i] - '0') : name[i];
  }
  return key;
}

}  // namespace

bool ModelStore::Write(std::string_view key, std::span<const std::byte> bytes) const {
  std::error_code ignored;
  fs::create_directories(dir_, ignored);
  // The leading dot hides a leftover from Keys, and the process id keeps a forked child off its
  // parent's file.
  const std::string partial = dir_ + "/.partial" + std::to_string(getpid());
  const int file = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  // The bytes must be on disk before the rename, or a power cut could leave the new name on
  // incomplete contents. A short write counts as a failure.
  const bool written =
      write(file, bytes.data(), bytes.size()) == std::ssize(bytes) && fsync(file) == 0;
  if (close(file) == 0 && written && std::rename(partial.c_str(), PathOf(key).c_str()) == 0) {
    return SyncDir();
  }
  unlink(partial.c_str());
  return false;
}

bool ModelStore::Remove(std::string_view key) const {
  if (unlink(PathOf(key).c_str()) != 0) return errno == ENOENT;
  return SyncDir();
}

// A rename or removal changes the directory, so it is sure to last only once that is flushed too.
bool ModelStore::SyncDir() const {
  const int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = fsync(dir) == 0;
  return close(dir) == 0 && synced;
}

size_t ModelStore::Size(std::string_view key) const {
  std::error_code error;
  const size_t size = fs::file_size(PathOf(key), error);
  return error ? 0 : size;
}

std::vector<std::string> ModelStore::Keys(std::string_view prefix) const {
  std::vector<std::string> keys;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_, ignored)) {
    std::string key = Unescaped(entry.path().filename());
    if (!key.starts_with('.') && key.starts_with(prefix)) keys.push_back(std::move(key));
  }
  std::ranges::sort(keys);
  return keys;
}

std::string ModelStore::PathOf(std::string_view key) const { return dir_ + "/" + Escaped(key); }

bool ModelStore::ReadInto(std::string_view key, std::span<std::byte> bytes) const {
  std::ifstream file(PathOf(key), std::ios::binary);
  return file.read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes)).good();
}

}  // namespace Tonmerk::Sim
