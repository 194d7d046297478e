#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tonmerk::Speech::Utils {

enum PathType : int32_t {
  PATH_TYPE_FILE = 0,
  PATH_TYPE_DIR = 1,
  PATH_TYPE_OTHER = 2,  // Also a path that does not exist.
};

// Listing, copying, deleting and creating files and directories. The library changes the file
// system only through this class and replace_file.h. Failures are logged and answered.
//
// One call handles about 10,000 entries of a directory and 500 levels at most. Directories are
// created with mode 0770. Nothing here locks: threads that share a directory take turns themselves.
//
// The library makes no symbolic links, and paths into its data directory are canonical, so a link
// on the way is damage, or an attempt to lead the library elsewhere. Everything here but FileExist,
// IsDir and GetRealPath walks a path without following one: a path that meets a link before its
// last component is missing, a link at its end is an entry of its own, and creating a directory
// replaces a link that stands in its place.
class FileUtil {
 public:
  // Listings come in the system's order, and never show ReplaceFile's temporary files or links.

  // The names in `dir`. Nothing when it cannot be read or holds too many.
  static std::optional<std::vector<std::string>> GetDirFiles(const std::string& dir);
  // The same as `dir` + "/" + name. Empty when the listing fails.
  static std::vector<std::string> GetDirFilePath(const std::string& dir);
  // With `recursive` the paths of all regular files below `dir`; without, of its sub-directories.
  static std::vector<std::string> GetSubFiles(const std::string& dir, bool recursive);

  // A copy replaces its target in one step and is synced. A file copied onto itself stays as it is.

  [[nodiscard]] static bool CopyFile(const std::string& src, const std::string& dst);
  // Copies the regular files of `srcDir` into a directory of the same name in `dstParent`.
  [[nodiscard]] static bool CopyDirFiles(const std::string& srcDir, const std::string& dstParent);
  static bool MoveFile(const std::string& src, const std::string& dst);

  // Deleting removes a symbolic link itself, never what it points to.

  // True when the file is gone, also if there was none. Logs nothing.
  static bool DeleteFile(const std::string& path);
  // Deletes a file, or a directory with all below it. False also when there was nothing, or a
  // device, pipe or socket, which are left alone.
  static bool DeleteDir(const std::string& path);
  // The same, but true when there was nothing.
  static bool DeleteIfPresent(const std::string& path);
  // Deletes `dir` and creates it again. One that does not exist is not created.
  static bool ClearDir(const std::string& dir);
  // Deletes all of `dir` but its sub-directories. False when it cannot be read or a file stays.
  static bool DeleteFiles(const std::string& dir);
  // Deletes the temporary files that dead processes left anywhere below `dir`.
  static void DeleteAbandonedFiles(const std::string& dir);

  // True when `path` exists or could be created as a directory. Logs only a link that it replaced.
  static bool CheckAndCreateDir(const std::string& path);
  // Creates `path` and its missing parents. True when it is a directory afterwards.
  static bool CreateRecursiveDir(const std::string& path);
  // Creates what is missing of `path` below `rootDir`, which must be a part of it and exist.
  static bool CreateRecursiveDir(const std::string& rootDir, const std::string& path);

  // These look through links, for the model directory and the device's own files.

  static bool FileExist(const std::string& path);
  static PathType IsDir(const std::string& path);
  // The canonical path, ending with a slash for a directory. Empty when it cannot be resolved.
  static std::string GetRealPath(const std::string& path);

  // These only take text apart.

  // "/a/b/" gives "b". A path with no slash before its last component stays as it is.
  static std::string GetDirName(const std::string& path);
  // Cuts "/a/b" to "/a", and "/a" to nothing. A path without a slash stays as it is.
  static void GetCurrentDir(std::string& path);
  // The same, after dropping one trailing slash: "/a/b/" gives "/a".
  static std::string GetParentDirName(const std::string& path);
  // "/d/f" gives "/d" and "f"; "f" gives "" and "f".
  static std::pair<std::string, std::string> GetDirAndFileName(const std::string& path);
  static void RemoveDupSlashes(std::string& path);
};

}  // namespace Tonmerk::Speech::Utils
