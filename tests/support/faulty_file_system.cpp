/*
 * Defines functions under the C library's own symbols for opening, writing, syncing, closing,
 * renaming and removing, and decides for each call whether it goes through. A wrapper brings its
 * path or descriptor to Judge, which locks the mutex, asks the one Watch, and answers with a
 * verdict; the wrapper then makes the real call or sets errno. Opens enter their descriptor in the
 * Watch, where later writes, syncs and closes find its path. SetPlan swaps the plan and lets go of
 * stalled calls, while a DiskImage gathers what successful syncs have made last, for CutPower to
 * put back.
 */
#include "support/faulty_file_system.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Tonmerk::Testing {
namespace {

using enum FaultyFileSystem::Call;
using Call = FaultyFileSystem::Call;

// Indexed by the bit number of a Call, so the order has to follow the enum: kSync is 1 << 2 and
// finds "sync" at index 2.
constexpr const char* kCallNames[] = {"create", "write", "sync",   "close",
                                      "rename", "mkdir", "unlink", "read"};

// Which calls go wrong: those in the mask `calls` whose count lies from `first` to `last`, both
// included. The default mask of 0 matches no call. FailNth and FailFromNth fill the first three
// fields by position, so their order matters.
struct Plan {
  unsigned calls = 0;
  int first = 0;
  int last = 0;
  bool kills = false;
  bool stalls = false;
  // Matching calls so far under this plan. It starts at 0 again with each new plan.
  int seen = 0;
};

// A file, folder or link, told apart by its inode and its time of birth, since inodes are reused.
struct Node {
  uint64_t inode = 0;
  int64_t bornSeconds = 0;
  uint32_t bornNanoseconds = 0;
  auto operator<=>(const Node&) const = default;
};

enum class Kind { kFile, kFolder, kLink };

struct Entry {
  Node node;
  Kind kind = Kind::kFile;
};

// Looks at a link itself, not at what it points to, and answers nothing when the path cannot be
// examined. Whatever is neither a folder nor a link counts as a file.
std::optional<Entry> EntryAt(const std::string& path) {
  struct statx status {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
            &status) != 0) {
    return std::nullopt;
  }
  const Kind kind = S_ISDIR(status.stx_mode)   ? Kind::kFolder
                    : S_ISLNK(status.stx_mode) ? Kind::kLink
                                               : Kind::kFile;
  return Entry{{status.stx_ino, status.stx_btime.tv_sec, status.stx_btime.tv_nsec}, kind};
}

// What a power cut would leave of the folder. Reading it goes by calls that none of ours stands in
// front of, which may be made under the watch's mutex.
struct DiskImage {
  // The watched folder itself, where Restore begins.
  Node root;
  std::map<Node, std::string> contents;  // Of files, and the targets of links.
  // Names are kept apart from contents, both by node. If "a.tmp" is synced and then renamed to "a"
  // without a sync of the folder, the folder still lists "a.tmp", and its node still leads to the
  // synced content.
  std::map<Node, std::map<std::string, Entry>> folders;

  // Makes what is at `path` now last: its content, or its entries. With `deep`, all below it too;
  // otherwise a new folder among the entries lasts empty, and a new file without its content.
  void Keep(const std::string& path, bool deep) {
    const auto entry = EntryAt(path);
    if (!entry) return;
    if (entry->kind != Kind::kFolder) {
      contents[entry->node] = ContentOf(path, entry->kind);
      return;
    }
    // Starting from an empty map drops the names that have gone since the last sync. The reference
    // stays good while the recursion below adds folders, since a std::map does not move its
    // elements.
    std::map<std::string, Entry>& entries = folders[entry->node] = {};
    for (const std::string& name : NamesIn(path)) {
      const std::string childPath = path + "/" + name;
      const auto childEntry = EntryAt(childPath);
      // The name may have gone between the listing and this look at it.
      if (!childEntry) continue;
      entries[name] = *childEntry;
      // A link's target is kept along with its name, even in a shallow pass; for a link, Keep ends
      // before it would come to any entries.
      if (deep || childEntry->kind == Kind::kLink) {
        Keep(childPath, deep);
      } else if (childEntry->kind == Kind::kFolder) {
        // try_emplace leaves alone what an earlier sync of this folder recorded, and only a node
        // not seen before starts out empty. The same goes for files below.
        folders.try_emplace(childEntry->node);
      } else {
        contents.try_emplace(childEntry->node);
      }
    }
  }

  // Writes what lasted of the folder `node` into `path`, which is empty.
  void Restore(const Node& node, const std::filesystem::path& path) const {
    const auto folder = folders.find(node);
    if (folder == folders.end()) return;
    // Only names, kinds and bytes were recorded, so modes and times are not put back, and two
    // names of one node come back as two separate files.
    for (const auto& [name, entry] : folder->second) {
      const std::filesystem::path at = path / name;
      const auto content = contents.find(entry.node);
      const std::string bytes = content != contents.end() ? content->second : "";
      switch (entry.kind) {
        case Kind::kFolder:
          // The folder has to exist before its own entries can be written into it.
          std::filesystem::create_directory(at);
          Restore(entry.node, at);
          break;
        case Kind::kLink:
          std::filesystem::create_symlink(bytes, at);
          break;
        case Kind::kFile:
          std::ofstream(at, std::ios::binary) << bytes;
          break;
      }
    }
  }

  // The C library's opendir and fopen open what they read by calls of its own, unlike the
  // standard library's directory iterator.
  static std::vector<std::string> NamesIn(const std::string& path) {
    // A folder that cannot be opened gives no names, the same as an empty one.
    std::vector<std::string> names;
    DIR* const dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      // Following "." or ".." would send a deep Keep round in circles.
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
  }

  // The bytes of a file, or the target's path for a link. Something that cannot be read gives an
  // empty string rather than an exception.
  static std::string ContentOf(const std::string& path, Kind kind) {
    std::string content;
    if (kind == Kind::kLink) {
      std::error_code error;
      return std::filesystem::read_symlink(path, error);
    }
    FILE* const file = fopen(path.c_str(), "rb");
    if (file == nullptr) return content;
    char buffer[4096];
    // Appending by count keeps zero bytes within the content. A short last block is still
    // appended, and the next read of 0 ends the loop.
    for (size_t count; (count = fread(buffer, 1, sizeof(buffer), file)) > 0;) {
      content.append(buffer, count);
    }
    fclose(file);
    return content;
  }
};

// What is known of a descriptor opened below the folder. The path is in the form Below gives, with
// a leading slash.
struct OpenFile {
  std::string path;
  bool writable = false;
  // Set by the first struck write and left set for as long as this entry lasts, so later writes
  // through the same descriptor find the disk full too.
  bool diskFull = false;
};

// The whole state behind a FaultyFileSystem, shared by all threads that make file calls. It is
// reached through theWatch.
struct Watch {
  std::string dir;
  Plan plan;
  std::map<int, OpenFile> openFiles;
  std::vector<std::string> history;
  int faults = 0;
  // Calls that are waiting inside Judge right now. WaitUntilStalled waits for it to rise above 0,
  // SetPlan for it to fall back to 0.
  int stalled = 0;
  bool confines = false;
  std::optional<DiskImage> image;  // While syncs are followed.

  // `path` relative to the folder, or nothing when it lies elsewhere.
  std::optional<std::string> Below(const char* path) const {
    // This goes by the text alone and follows no links. With the folder "/tmp/x", the path
    // "/tmp/x/a/../b" gives "/b", while "/tmp/xy" gives nothing, thanks to the slash added in the
    // comparison below.
    const std::string normal = std::filesystem::path(path).lexically_normal();
    if (normal == dir) return "/";
    if (!normal.starts_with(dir + "/")) return std::nullopt;
    return normal.substr(dir.size());
  }

  // Records a call, and answers whether the plan wants it to go wrong.
  bool Strikes(Call call, const std::string& path) {
    Record(call, path);
    // The mask is tested first, so that calls of other kinds do not move the count. With `first`
    // and `last` both 3, the matching calls 1 and 2 pass, the third is struck, and the fourth
    // passes again.
    if ((plan.calls & call) == 0 || ++plan.seen < plan.first || plan.seen > plan.last) return false;
    // A stalled call succeeds in the end, so it is neither counted as a fault nor marked in the
    // history.
    return plan.stalls || Fail();
  }

  // Whether a call on `path` has to fail for reaching out of the folder.
  bool Escapes(Call call, const char* path) {
    // A call that stays inside is not recorded here, which lets Rename check its source without a
    // second entry in the history.
    if (!confines || Below(path)) return false;
    Record(call, path);
    return Fail();
  }

  void Record(Call call, const std::string& path) {
    // Takes a single kind, not a mask: kRename is 1 << 4, which has 4 trailing zeros and so gives
    // "rename".
    history.push_back(kCallNames[std::countr_zero<unsigned>(call)] + (" " + path));
  }

  // Marks the latest entry, so it has to follow Record under the same hold of the mutex; otherwise
  // another thread's call could be the one marked.
  bool Fail() {
    history.back() += " FAILED";
    ++faults;
    return true;
  }
};

// Guards theWatch and what it points to. It is not recursive, so none of the calls replaced here
// may be made while holding it: their Judge would lock it again.
std::mutex watchMutex;
// Signalled when a call comes to a stall, when the plan changes, and when a stalled call leaves.
std::condition_variable stallChanged;
std::atomic<Watch*> theWatch = nullptr;  // Used under the mutex; merely tested without it.

// There is no verdict for a stall, since Judge sits it out and then answers kPass.
enum class Verdict { kPass, kFail, kKill };

// Answers what the plan makes of the call, if `isStruck` says that it is affected at all.
template <typename IsStruck>
Verdict Judge(IsStruck isStruck) {
  // Lets calls through without locking while nothing is watched. This is only a first look: the
  // pointer is read again under the mutex before it is used.
  if (theWatch.load(std::memory_order_relaxed) == nullptr) return Verdict::kPass;
  std::unique_lock lock(watchMutex);
  Watch* const watch = theWatch;
  // `isStruck` runs under the mutex and may change the watch. Some callers pass one that answers
  // false each time, just to update the open files or the image.
  if (watch == nullptr || !isStruck(*watch)) return Verdict::kPass;
  if (!watch->plan.stalls) return watch->plan.kills ? Verdict::kKill : Verdict::kFail;

  // Counted before the signal, so that WaitUntilStalled sees it. The wait gives up the mutex,
  // which lets SetPlan in to end the stall. The watch cannot go away meanwhile, since the
  // destructor heals first and SetPlan does not return until this count is back to 0.
  ++watch->stalled;
  stallChanged.notify_all();
  stallChanged.wait(lock, [watch] { return !watch->plan.stalls; });
  --watch->stalled;
  stallChanged.notify_all();
  return Verdict::kPass;
}

// A path inside the folder is put to the plan, one outside it to the confinement.
Verdict JudgePath(Call call, const char* path) {
  return Judge([&](Watch& watch) {
    const auto below = watch.Below(path);
    return below ? watch.Strikes(call, *below) : watch.Escapes(call, path);
  });
}

// Reads are only counted, and only kept in the history, while the plan is after them.
Verdict JudgeRead(const char* path) {
  return Judge([&](Watch& watch) {
    const auto below = watch.Below(path);
    // The mask comes before Strikes, which would otherwise record the read.
    return (watch.plan.calls & kRead) != 0 && below && watch.Strikes(kRead, *below);
  });
}

template <typename IsStruck>
Verdict JudgeFile(int fd, IsStruck isStruck) {
  return Judge([&](Watch& watch) {
    // A descriptor that no open entered here passes unjudged, such as a socket or a file outside
    // the folder.
    const auto file = watch.openFiles.find(fd);
    return file != watch.openFiles.end() && isStruck(watch, file->second);
  });
}

int Refuse(Verdict verdict, int error) {
  if (verdict == Verdict::kKill) {
    kill(getpid(), SIGKILL);
    // Keeps this thread from returning to its caller before the signal has ended the process.
    for (;;) pause();
  }
  errno = error;
  return -1;
}

// The function that ours stands in front of: a sanitizer's if there is one, else the C library's.
template <typename Function>
Function* Real(const std::string& name) {
  // RTLD_NEXT searches past the object that asks. A plain lookup of the name could find the
  // function defined here, which would then call itself without end.
  void* function = dlsym(RTLD_DEFAULT, ("__interceptor_" + name).c_str());
  return reinterpret_cast<Function*>(function != nullptr ? function
                                                         : dlsym(RTLD_NEXT, name.c_str()));
}

// The path that `name` names relative to the folder open as `dir`.
std::string PathAt(int dir, const char* name) {
  // A name relative to the current folder is returned as it is, still relative.
  if (dir == AT_FDCWD || name[0] == '/') return name;
  char target[PATH_MAX];
  // The kernel shows an open descriptor as a link to its path: with `dir` open on "/tmp/x/sub",
  // the name "a" becomes "/tmp/x/sub/a". readlink adds no terminating zero, hence the string built
  // from `length`.
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), target, sizeof(target) - 1);
  if (length < 0) return name;
  return std::string(target, length) + "/" + name;
}

void SetPlan(const Plan& plan) {
  std::unique_lock lock(watchMutex);
  Watch* const watch = theWatch;
  // Clears the old plan and waits for its stalled calls to leave before setting the new one. Were
  // the new plan set at once and a stalling one too, a call still waiting under the old might
  // never wake.
  watch->plan = {};
  stallChanged.notify_all();
  stallChanged.wait(lock, [watch] { return watch->stalled == 0; });
  watch->plan = plan;
}

}  // namespace

// Each goes by the C library's symbol, and is exported so that shared libraries find it first.
#pragma GCC visibility push(default)
int Open(const char* path, int flags, ...) __asm__("open");
ssize_t Write(int fd, const void* bytes, size_t count) __asm__("write");
int Fsync(int fd) __asm__("fsync");
int Close(int fd) __asm__("close");
int Rename(const char* from, const char* to) __asm__("rename");
int Mkdir(const char* path, mode_t mode) __asm__("mkdir");
int Unlink(const char* path) __asm__("unlink");
int Rmdir(const char* path) __asm__("rmdir");
int Openat(int dir, const char* name, int flags, ...) __asm__("openat");
int Renameat(int fromDir, const char* from, int toDir, const char* to) __asm__("renameat");
int Mkdirat(int dir, const char* name, mode_t mode) __asm__("mkdirat");
int Unlinkat(int dir, const char* name, int flags) __asm__("unlinkat");
#pragma GCC visibility pop

namespace {

// An open of `path` that `opens` makes once the plan has let it through.
template <typename Opens>
int JudgeOpen(const std::string& path, int flags, Opens opens) {
  // O_TMPFILE is made of several bits and shares one with O_DIRECTORY, so the whole value has to
  // match, or any open of a folder would look like a creation.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  const bool reads = !creates && !writable && (flags & O_DIRECTORY) == 0;
  Verdict verdict = Verdict::kPass;
  if (creates || writable) verdict = JudgePath(kCreate, path.c_str());
  if (reads) verdict = JudgeRead(path.c_str());
  // Refused before `opens` runs, so a struck open neither creates nor truncates anything.
  if (verdict != Verdict::kPass) return Refuse(verdict, reads ? EIO : ENOSPC);
  const int fd = opens();
  if (fd < 0) return fd;
  // Enters the descriptor without being counted. Assigning the whole entry also replaces a stale
  // one, left when a descriptor was closed by some other way than Close and its number was given
  // out again.
  Judge([&](Watch& watch) {
    if (const auto below = watch.Below(path.c_str())) watch.openFiles[fd] = {*below, writable};
    return false;
  });
  return fd;
}

mode_t ModeArgument(int flags, va_list args) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  // Callers pass a mode only with these flags, and reading an argument that was not passed is
  // undefined.
  return creates ? va_arg(args, mode_t) : 0;
}

}  // namespace

int Open(const char* path, int flags, ...) {
  static auto* const real = Real<decltype(Open)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return JudgeOpen(path, flags, [&] { return real(path, flags, mode); });
}

int Openat(int dir, const char* name, int flags, ...) {
  static auto* const real = Real<decltype(Openat)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  // The joined path serves the judging only; the real call gets the folder and name as they came.
  return JudgeOpen(PathAt(dir, name), flags, [&] { return real(dir, name, flags, mode); });
}

ssize_t Write(int fd, const void* bytes, size_t count) {
  static auto* const real = Real<decltype(Write)>("write");
  bool wasFull = false;
  const Verdict verdict = JudgeFile(fd, [&](Watch& watch, OpenFile& file) {
    wasFull = file.diskFull;
    // Once the disk is full, Strikes is not asked again, so further writes to this descriptor are
    // neither counted nor recorded.
    file.diskFull = wasFull || watch.Strikes(kWrite, file.path);
    return file.diskFull;
  });
  if (verdict == Verdict::kPass) return real(fd, bytes, count);
  // Struck with 100 bytes, a write puts out 50 and returns 50, as a short write does; the caller's
  // next one then gets ENOSPC. With 1 byte, half is 0, so the error comes at once. A plan that
  // kills also lets the half out first.
  const ssize_t written = wasFull ? 0 : real(fd, bytes, count / 2);
  return verdict == Verdict::kFail && written > 0 ? written : Refuse(verdict, ENOSPC);
}

int Fsync(int fd) {
  static auto* const real = Real<decltype(Fsync)>("fsync");
  const Verdict verdict =
      JudgeFile(fd, [](Watch& watch, OpenFile& file) { return watch.Strikes(kSync, file.path); });
  if (verdict != Verdict::kPass) return Refuse(verdict, EIO);
  const int result = real(fd);
  if (result != 0) return result;
  // Only a sync that really succeeded changes the image. The shallow Keep records a folder's names
  // without the contents of new files in it.
  JudgeFile(fd, [](Watch& watch, OpenFile& file) {
    if (watch.image) watch.image->Keep(watch.dir + file.path, false);
    return false;
  });
  return result;
}

int Close(int fd) {
  static auto* const real = Real<decltype(Close)>("close");
  const Verdict verdict = JudgeFile(fd, [fd](Watch& watch, OpenFile& file) {
    // Asked before the erase, which destroys `file`. Closes of files opened only for reading are
    // not counted.
    const bool struck = file.writable && watch.Strikes(kClose, file.path);
    // The entry has to go before the real close: after that, another thread's open may get the
    // same number, and its new entry would be erased instead.
    watch.openFiles.erase(fd);
    return struck;
  });
  // A close that fails still frees the descriptor.
  const int result = real(fd);
  return verdict == Verdict::kPass ? result : Refuse(verdict, EIO);
}

int Rename(const char* from, const char* to) {
  static auto* const real = Real<decltype(Rename)>("rename");
  // The source is only checked for lying outside; the target is what gets counted and recorded, so
  // one rename makes one entry.
  Verdict verdict = Judge([from](Watch& watch) { return watch.Escapes(kRename, from); });
  if (verdict == Verdict::kPass) verdict = JudgePath(kRename, to);
  return verdict == Verdict::kPass ? real(from, to) : Refuse(verdict, EIO);
}

int Mkdir(const char* path, mode_t mode) {
  static auto* const real = Real<decltype(Mkdir)>("mkdir");
  const Verdict verdict = JudgePath(kMkdir, path);
  return verdict == Verdict::kPass ? real(path, mode) : Refuse(verdict, ENOSPC);
}

int Unlink(const char* path) {
  static auto* const real = Real<decltype(Unlink)>("unlink");
  const Verdict verdict = JudgePath(kUnlink, path);
  return verdict == Verdict::kPass ? real(path) : Refuse(verdict, EIO);
}

int Rmdir(const char* path) {
  static auto* const real = Real<decltype(Rmdir)>("rmdir");
  // Removing a folder counts as kUnlink and stands in the history as "unlink".
  const Verdict verdict = JudgePath(kUnlink, path);
  return verdict == Verdict::kPass ? real(path) : Refuse(verdict, EIO);
}

int Renameat(int fromDir, const char* from, int toDir, const char* to) {
  static auto* const real = Real<decltype(Renameat)>("renameat");
  const std::string fromPath = PathAt(fromDir, from);
  Verdict verdict = Judge([&](Watch& watch) { return watch.Escapes(kRename, fromPath.c_str()); });
  if (verdict == Verdict::kPass) verdict = JudgePath(kRename, PathAt(toDir, to).c_str());
  return verdict == Verdict::kPass ? real(fromDir, from, toDir, to) : Refuse(verdict, EIO);
}

int Mkdirat(int dir, const char* name, mode_t mode) {
  static auto* const real = Real<decltype(Mkdirat)>("mkdirat");
  const Verdict verdict = JudgePath(kMkdir, PathAt(dir, name).c_str());
  return verdict == Verdict::kPass ? real(dir, name, mode) : Refuse(verdict, ENOSPC);
}

int Unlinkat(int dir, const char* name, int flags) {
  static auto* const real = Real<decltype(Unlinkat)>("unlinkat");
  const Verdict verdict = JudgePath(kUnlink, PathAt(dir, name).c_str());
  return verdict == Verdict::kPass ? real(dir, name, flags) : Refuse(verdict, EIO);
}

FaultyFileSystem::FaultyFileSystem(const std::string& dir) {
  const std::scoped_lock lock(watchMutex);
  if (theWatch != nullptr) throw std::logic_error("only one FaultyFileSystem at a time");
  // Adding a slash and taking the parent drops any trailing slash: "/tmp/x" and "/tmp/x/" both
  // become "/tmp/x", the form that Below compares with.
  theWatch = new Watch{.dir = std::filesystem::path(dir + "/").lexically_normal().parent_path()};
}

FaultyFileSystem::~FaultyFileSystem() {
  // Lets stalled calls out first, as they still hold a pointer to the watch.
  Heal();
  const std::scoped_lock lock(watchMutex);
  delete theWatch.exchange(nullptr);
}

void FaultyFileSystem::FailNth(unsigned calls, int n) { SetPlan({calls, n, n}); }

void FaultyFileSystem::FailFromNth(unsigned calls, int n) { SetPlan({calls, n, INT_MAX}); }

void FaultyFileSystem::KillAtNth(unsigned calls, int n) {
  // The later calls too, or another thread could get further while the first is on its way out.
  SetPlan({.calls = calls, .first = n, .last = INT_MAX, .kills = true});
}

void FaultyFileSystem::StallNextCreate() {
  SetPlan({.calls = kCreate, .first = 1, .last = 1, .stalls = true});
}

void FaultyFileSystem::FollowSyncs() {
  const std::scoped_lock lock(watchMutex);
  Watch* const watch = theWatch;
  // Replaces any earlier image, so following starts over. The mutex is held to the end, so no sync
  // can be noted halfway through the scan.
  watch->image.emplace();
  watch->image->root = EntryAt(watch->dir).value().node;
  watch->image->Keep(watch->dir, true);
}

void FaultyFileSystem::CutPower() {
  Heal();
  Watch* watch = nullptr;
  {
    // Put back unwatched: that is no work of the engine's.
    const std::scoped_lock lock(watchMutex);
    watch = theWatch.exchange(nullptr);
  }
  // Empties the folder but leaves the folder itself, along with its inode.
  for (const auto& entry : std::filesystem::directory_iterator(watch->dir)) {
    std::filesystem::remove_all(entry.path());
  }
  // Needs an earlier FollowSyncs, which made the image.
  watch->image.value().Restore(watch->image->root, watch->dir);
  {
    const std::scoped_lock lock(watchMutex);
    // The same watch returns, so history, fault count and confinement carry on.
    theWatch = watch;
  }
  // The files put back are new ones with other nodes, which the old image does not know, so the
  // folder has to be scanned afresh.
  FollowSyncs();
}

void FaultyFileSystem::Confine() {
  const std::scoped_lock lock(watchMutex);
  theWatch.load()->confines = true;
}

bool FaultyFileSystem::WaitUntilStalled() const {
  std::unique_lock lock(watchMutex);
  // Returns at once if a call is already stalled, and false when the time runs out.
  return stallChanged.wait_for(lock, std::chrono::minutes(2),
                               [] { return theWatch.load()->stalled > 0; });
}

int FaultyFileSystem::Faults() const {
  const std::scoped_lock lock(watchMutex);
  return theWatch.load()->faults;
}

std::vector<std::string> FaultyFileSystem::History() const {
  const std::scoped_lock lock(watchMutex);
  return theWatch.load()->history;
}

// Steps count from 1. With a stride of 10 and the calls create, write, write, sync, step 1 leads
// to 2 (first write), then to 4 (first sync), and then to 5, past the end. `stride` must not be 0.
int NextStep(const std::vector<std::string>& calls, int n, int stride) {
  const auto kindOf = [&calls](int step) {
    const std::string& call = calls[step - 1];
    return call.substr(0, call.find(' '));
  };
  for (int step = n + 1;; ++step) {
    // The test for the end comes first, so that kindOf never reads beyond the history.
    if (step > std::ssize(calls) || (step - 1) % stride == 0) return step;
    const std::string kind = kindOf(step);
    bool seen = false;
    for (int earlier = 1; earlier < step && !seen; ++earlier) seen = kindOf(earlier) == kind;
    if (!seen) return step;
  }
}

}  // namespace Tonmerk::Testing
