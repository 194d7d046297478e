/*
 * Tests the file helpers on real temporary folders: replacing, reading, listing, copying and
 * deleting files, checking paths, and the queues that keep a bounded number of entries on disk. A
 * Disk watches one folder, records the calls made there and can fail or kill at a chosen one, so
 * tests set up their files first and arm it afterwards. Most checks look at two things, the answer
 * of the call and what the folder holds after it, since a failure has to be reported and also
 * leave the old state whole.
 */
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>

#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "utils/dir_queue.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/path_check.h"
#include "utils/replace_file.h"
#include "utils/time_util.h"

namespace Tonmerk::Speech::Utils {
namespace {

namespace fs = std::filesystem;
using namespace Testing;
using testing::AnyOf;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::StartsWith;
using testing::UnorderedElementsAre;
using Disk = FaultyFileSystem;

constexpr int kSyncedSteps = 6;  // Create, write, sync, close, rename, sync the directory.

TEST(ReplaceFile, SyncsOnlyWhenAskedAndBeforeTheRename) {
  const TempDir dir;
  const Disk disk(dir.Path());
  ASSERT_TRUE(ReplaceFile(dir / "a", "1", Durability::kSynced));
  ASSERT_TRUE(ReplaceFile(dir / "a", "2", Durability::kUnsynced));
  // The synced write takes six steps and the unsynced one four, as it leaves out both the sync of
  // the file and that of the directory.
  EXPECT_THAT(disk.History(),
              ElementsAre(StartsWith("create"), StartsWith("write"), StartsWith("sync"),
                          StartsWith("close"), "rename /a", "sync /", StartsWith("create"),
                          StartsWith("write"), StartsWith("close"), "rename /a"));
  EXPECT_EQ(ReadFile(dir / "a"), "2");
}

TEST(ReplaceFile, AFailureAtAnyStepIsReportedAndLeavesAWholeFile) {
  const TempDir source;
  WriteFile(source / "new", "new content");
  const std::function<bool(const std::string&)> writers[] = {
      [](const auto& path) { return ReplaceFile(path, "new content", Durability::kSynced); },
      [&](const auto& path) { return FileUtil::CopyFile(source / "new", path); },
  };
  for (const auto& write : writers) {
    // The extra seventh round meets no fault, because a write makes just six calls. It proves that
    // the count is right and that each earlier round did hit a step.
    for (int step = 1; step <= kSyncedSteps + 1; ++step) {
      SCOPED_TRACE(step);
      const TempDir dir;
      WriteFile(dir / "a", "old");
      Disk disk(dir.Path());
      // A failure at step 6 comes after the rename, and yet the old content is expected back.
      disk.FailNth(Disk::kAny, step);
      EXPECT_EQ(write(dir / "a"), step > kSyncedSteps);
      EXPECT_EQ(ReadFile(dir / "a"), step > kSyncedSteps ? "new content" : "old");
      EXPECT_THAT(ListFiles(dir.Path()), ElementsAre("a"));
    }
  }
}

TEST(ReplaceFileDeathTest, WhatACrashLeavesIsNeverListedAndCanBeSweptUp) {
  const TempDir dir;
  const std::string models = dir / "models";
  WriteFile(models + "/a", "old");
  // Stops before step 6, since by then the rename is done and the file would hold the new content.
  for (int step = 1; step < kSyncedSteps; ++step) {
    // EXPECT_EXIT runs this in a child process, so the disk that kills is set up there and the
    // test itself lives on.
    const auto crash = [&] {
      Disk disk(models);
      disk.KillAtNth(Disk::kAny, step);
      return ReplaceFile(models + "/a", "new", Durability::kSynced);
    };
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(ReadFile(models + "/a"), "old");
  }
  // The file "a" and four leftovers: a kill at step 1 comes before anything is created, while
  // those at steps 2 to 5 each leave a temporary file.
  ASSERT_EQ(ListFiles(models).size(), 5U);
  // From here on the helpers must pass over the leftovers that the plain listing above still
  // counts.
  EXPECT_THAT(FileUtil::GetDirFiles(models), Optional(ElementsAre("a")));
  EXPECT_THAT(FileUtil::GetSubFiles(dir.Path(), true), ElementsAre(models + "/a"));
  const TempDir copy;
  ASSERT_TRUE(FileUtil::CopyDirFiles(models, copy.Path()));
  EXPECT_THAT(ListFiles(copy.Path()), ElementsAre("models/a"));

  // Its temporary file belongs to a running process, so the sweep has to spare it while removing
  // the four from the dead children. The sweep starts one folder higher and finds them below.
  FileReplacer inProgress(models + "/b");
  FileUtil::DeleteAbandonedFiles(dir.Path());
  EXPECT_TRUE(inProgress.Commit(Durability::kUnsynced));
  EXPECT_THAT(ListFiles(models), ElementsAre("a", "b"));
}

TEST(ReplaceFile, KeepsAPrivateFilePrivate) {
  const TempDir dir;
  WriteFile(dir / "a", "old");
  fs::permissions(dir / "a", fs::perms{0600});
  // The rename puts a new file in place of the old one, so the mode has to be carried over to it.
  ASSERT_TRUE(ReplaceFile(dir / "a", "new", Durability::kUnsynced));
  EXPECT_EQ(fs::status(dir / "a").permissions(), fs::perms{0600});
}

TEST(ReplaceFile, WritersOfOnePathNeverMix) {
  const TempDir dir;
  // The two contents differ in both length and letter, so a mixture or a cut-off file equals
  // neither.
  const std::string first(5000, 'a');
  const std::string second(3000, 'b');
  const auto writeAndRead = [&](const std::string& content) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(ReplaceFile(dir / "f", content, Durability::kUnsynced));
      // Either content is right here, because the other thread may have replaced the file since
      // this one's write.
      ASSERT_THAT(ReadWholeFile(dir / "f"), Optional(AnyOf(first, second)));
    }
  };
  // Declared after the folder, so it is joined before the folder is removed.
  const std::jthread other(writeAndRead, first);
  writeAndRead(second);
}

TEST(InputFile, ReadsOnlyWholeRegularFiles) {
  const TempDir dir;
  WriteFile(dir / "f", "12345");
  // Opening a pipe that has no writer would normally block, so a reader that doesn't refuse it
  // would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4 below.
  EXPECT_EQ(ReadWholeFile(dir / "f", 5), "12345");
  for (const char* name : {"f", "pipe", ".", "missing"}) {
    EXPECT_EQ(ReadWholeFile(dir / name, 4), std::nullopt) << name;
  }

  // The size is taken on opening and stays 5. After the file shrinks to 2 bytes, the read has to
  // fail instead of handing over a short result.
  InputFile shrinking(dir / "f");
  fs::resize_file(dir / "f", 2);
  char bytes[5];
  EXPECT_FALSE(shrinking.Read(bytes, shrinking.Size()));
}

TEST(FileUtil, ListsFilesOrDirectories) {
  const TempDir dir;
  for (const char* name : {"f", "a/g", "a/deep/h", "b/i"}) WriteFile(dir / name, "x");
  fs::create_directory_symlink(dir / "a", dir / "link");
  // White space around the path is trimmed. The link to "a" is neither listed as a directory nor
  // entered by the recursive listing below.
  EXPECT_THAT(FileUtil::GetSubFiles(" " + dir.Path() + "\n", false),
              UnorderedElementsAre(dir / "a", dir / "b"));
  EXPECT_THAT(FileUtil::GetSubFiles(dir.Path(), true),
              UnorderedElementsAre(dir / "f", dir / "a/g", dir / "a/deep/h", dir / "b/i"));
  // The name is joined on with a slash of its own, so a path that ends in one gets two.
  EXPECT_THAT(FileUtil::GetDirFilePath(dir / "b/"), ElementsAre(dir / "b//i"));
  EXPECT_EQ(FileUtil::GetDirFiles(dir / "missing"), std::nullopt);
  // A real path ends in a slash, and ".." is taken after the link is resolved: "link/deep/.." is
  // "a/deep/..", hence "a/". A path that doesn't exist gives an empty string.
  EXPECT_EQ(FileUtil::GetRealPath(dir / "link/deep/.."), FileUtil::GetRealPath(dir / "") + "a/");
  EXPECT_EQ(FileUtil::GetRealPath(dir / "missing"), "");
}

TEST(FileUtil, GivesUpOnHugeDirectories) {
  const TempDir dir;
  WriteFile(dir / "d/0", "");
  // The count lives on between calls and starts at 1 because "d/0" exists, so each call only adds
  // the links still needed to reach its total.
  auto addUpTo = [&, count = 1](int total) mutable {
    for (; count < total; ++count) {
      fs::create_hard_link(dir / "d/0", dir / ("d/" + std::to_string(count)));
    }
  };
  addUpTo(10000);
  // 10000 entries are still listed; one more makes the listing fail as a whole rather than come
  // back cut short.
  EXPECT_TRUE(FileUtil::GetDirFiles(dir / "d"));
  addUpTo(10001);
  EXPECT_FALSE(FileUtil::GetDirFiles(dir / "d"));
  addUpTo(10002);
  // Deleting gives up as well, but only after removing 10001 of the 10002 entries, so one stays.
  EXPECT_FALSE(FileUtil::DeleteDir(dir / "d"));
  EXPECT_EQ(ListFiles(dir / "d").size(), 1U);
}

TEST(FileUtil, CopiesAnyLengthAndLeavesAFileCopiedOntoItself) {
  const TempDir dir;
  // The text is made of its own running length, so a lost or displaced piece would show. The
  // length 0 covers the empty file.
  for (const size_t length : {0, 200'001}) {
    std::string content;
    while (content.size() < length) content += std::to_string(content.size());
    WriteFile(dir / "a", content);
    EXPECT_TRUE(FileUtil::CopyFile(dir / "a", dir / "b"));
    // The same file under another spelling; a copy that emptied its target first would lose the
    // content.
    EXPECT_TRUE(FileUtil::CopyFile(dir / "b", dir / "./b"));
    EXPECT_EQ(ReadFile(dir / "b"), content);
  }
  EXPECT_FALSE(FileUtil::CopyFile(dir / "missing", dir / "b"));
}

TEST(FileUtil, DeletingNeverFollowsALink) {
  const TempDir outside;
  WriteFile(outside / "precious", "x");
  const TempDir dir;
  WriteFile(dir / "tree/sub/f", "x");
  fs::create_directory_symlink(outside.Path(), dir / "tree/sub/link");
  fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
  fs::create_directory_symlink(outside.Path(), dir / "link");

  // The links inside the tree are removed as links, the dangling one too, and what they point to
  // stays.
  EXPECT_TRUE(FileUtil::DeleteDir(dir / "tree"));
  // Trailing slashes normally make the system resolve a link, yet here too only the link goes.
  EXPECT_TRUE(FileUtil::DeleteDir(dir / "link//"));
  // The tree is already gone, and deleting what is absent counts as a failure.
  EXPECT_FALSE(FileUtil::DeleteDir(dir / "tree"));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  EXPECT_THAT(ListFiles(outside.Path()), ElementsAre("precious"));
}

// A link where a directory or file of the library's own should be, pointing elsewhere.
class PlantedLinks : public testing::Test {
 protected:
  // Also called by hand before each case below, when both folders have been removed.
  void SetUp() override {
    WriteFile(outside_ / "precious", "x");
    WriteFile(outside_ / "sub/f", "x");
    WriteFile(dir_ / "file", "x");
    fs::create_directory_symlink(outside_.Path(), dir_ / "link");
    fs::create_symlink(outside_ / "precious", dir_ / "fileLink");
  }

  const TempDir outside_;
  const TempDir dir_;
};

TEST_F(PlantedLinks, NothingReachesThroughThem) {
  const std::string& d = dir_.Path();
  const struct {
    const char* name;
    std::function<bool()> call;
    // What the call answers, which may well be true: deleting something behind the link succeeds
    // because it counts as absent, and "write over" succeeds by replacing the link itself.
    bool result;
  } kCases[] = {
      {"list", [&] { return FileUtil::GetDirFiles(d + "/link").has_value(); }, false},
      {"list below", [&] { return FileUtil::GetDirFiles(d + "/link/sub").has_value(); }, false},
      {"list all below", [&] { return !FileUtil::GetSubFiles(d + "/link", true).empty(); }, false},
      {"delete files", [&] { return FileUtil::DeleteFiles(d + "/link/sub"); }, false},
      {"delete a tree below", [&] { return FileUtil::DeleteDir(d + "/link/sub"); }, false},
      {"delete what is absent", [&] { return FileUtil::DeleteIfPresent(d + "/link/sub"); }, true},
      {"delete a file below", [&] { return FileUtil::DeleteFile(d + "/link/precious"); }, true},
      {"copy from", [&] { return FileUtil::CopyFile(d + "/fileLink", d + "/copy"); }, false},
      {"copy into", [&] { return FileUtil::CopyFile(d + "/file", d + "/link/copy"); }, false},
      {"copy a folder into", [&] { return FileUtil::CopyDirFiles(d + "/link", d); }, false},
      {"move from", [&] { return FileUtil::MoveFile(d + "/link/precious", d + "/moved"); }, false},
      {"move into", [&] { return FileUtil::MoveFile(d + "/file", d + "/link/moved"); }, false},
      {"write into", [&] { return ReplaceFile(d + "/link/new", "y", Durability::kSynced); }, false},
      {"write over", [&] { return ReplaceFile(d + "/fileLink", "y", Durability::kSynced); }, true},
      {"create a folder", [&] { return FileUtil::CheckAndCreateDir(d + "/link"); }, true},
      {"create folders", [&] { return FileUtil::CreateRecursiveDir(d + "/link/sub/new"); }, true},
      {"clear", [&] { return FileUtil::ClearDir(d + "/link"); }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Some cases replace or remove the links, so each one starts from a fresh layout.
    fs::remove_all(d);
    fs::remove_all(outside_.Path());
    SetUp();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_THAT(ListFiles(outside_.Path()), ElementsAre("precious", "sub/f"));
    EXPECT_EQ(ReadFile(outside_ / "precious"), "x");
    // The listing above names only files, so a folder created outside has to be looked for
    // separately.
    EXPECT_FALSE(fs::exists(outside_ / "new") || fs::exists(outside_ / "sub/new"));
  }
}

TEST_F(PlantedLinks, OnesInPlaceOfAFolderMakeWayForIt) {
  EXPECT_TRUE(FileUtil::CreateRecursiveDir(dir_ / "link/sub/new"));
  // A link to a file gives way to a folder too. Being empty, that folder doesn't show in the
  // listing below.
  EXPECT_TRUE(FileUtil::CheckAndCreateDir(dir_ / "fileLink"));
  EXPECT_TRUE(ReplaceFile(dir_ / "link/sub/new/f", "y", Durability::kSynced));
  EXPECT_THAT(ListFiles(dir_.Path()), ElementsAre("file", "link/sub/new/f"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link") || fs::is_symlink(dir_ / "fileLink"));
  EXPECT_THAT(ListFiles(outside_.Path()), ElementsAre("precious", "sub/f"));
}

TEST(FileUtil, DeletingATreeSparesSpecialFiles) {
  const TempDir dir;
  WriteFile(dir / "tree/f", "x");
  ASSERT_EQ(mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(FileUtil::DeleteDir(dir / "tree/pipe"));
  // The regular file is still deleted; false reports that the pipe, and so the tree, remains.
  EXPECT_FALSE(FileUtil::DeleteDir(dir / "tree"));
  EXPECT_THAT(FileUtil::GetDirFiles(dir / "tree"), Optional(ElementsAre("pipe")));
}

TEST(FileUtil, EmptiesDirectoriesAndReportsWhatStays) {
  const TempDir dir;
  for (const char* name : {"d/f", "d/sub/g"}) WriteFile(dir / name, "x");
  Disk disk(dir.Path());
  // Holds for each unlink until Heal, so both calls have to report what they couldn't delete.
  disk.FailEvery(Disk::kUnlink);
  EXPECT_FALSE(FileUtil::DeleteFiles(dir / "d/"));
  EXPECT_FALSE(FileUtil::ClearDir(dir / "d/"));
  disk.Heal();
  // Takes only the files directly in the folder and leaves "sub" alone, whereas ClearDir takes the
  // subfolders too and keeps just the folder itself.
  EXPECT_TRUE(FileUtil::DeleteFiles(dir / "d/"));
  EXPECT_THAT(ListFiles(dir.Path()), ElementsAre("d/sub/g"));
  EXPECT_TRUE(FileUtil::ClearDir(dir / "d/"));
  EXPECT_TRUE(fs::is_empty(dir / "d"));
}

TEST(FileUtil, CreatesDirectories) {
  const TempDir dir;
  // The process's umask could otherwise strip bits from the 0770 checked below.
  umask(0);
  WriteFile(dir / "file", "x");
  EXPECT_TRUE(FileUtil::CreateRecursiveDir(dir / "a//b/c//"));
  EXPECT_EQ(fs::status(dir / "a/b/c").permissions(), fs::perms{0770});
  // With two arguments the first is a folder that must exist and the second a path below it.
  // Doubled and trailing slashes don't matter to the comparison.
  EXPECT_TRUE(FileUtil::CreateRecursiveDir(dir / "/a/", dir / "a/d//e"));
  EXPECT_EQ(FileUtil::IsDir(dir / "a/d/e"), PATH_TYPE_DIR);

  const LogCapture log;
  EXPECT_FALSE(FileUtil::CreateRecursiveDir(dir / "file"));
  EXPECT_FALSE(FileUtil::CreateRecursiveDir(dir / "file/sub"));
  // A file is no folder where the path says it must be one.
  EXPECT_TRUE(FileUtil::CheckAndCreateDir(dir / "file"));
  EXPECT_FALSE(FileUtil::CheckAndCreateDir(dir / "file/"));
  EXPECT_FALSE(FileUtil::CreateRecursiveDir(dir.Path(), dir / "file"));
  // "ab" begins with the letters of "a" but doesn't lie below it, so the comparison must go by
  // whole names.
  EXPECT_FALSE(FileUtil::CreateRecursiveDir(dir / "a", dir / "ab/c"));
  EXPECT_FALSE(FileUtil::CreateRecursiveDir(dir / "absent", dir / "absent/c"));
  // A name without a slash is its own parent, as the "f" row of the next test shows, so climbing
  // up would never end. The limit on recursions stops it and leaves the message checked below.
  EXPECT_FALSE(FileUtil::CreateRecursiveDir("its-own-parent"));
  EXPECT_TRUE(log.Contains("number of recursions is more than maximum"));
}

TEST(FileUtil, TakesPathsApart) {
  // GetDirAndFileName cuts at the last slash and drops it, so "/a//b" gives "/a/" and "b", while
  // "/f" and "f" both have an empty first part.
  const struct {
    std::string path, dirName, parent, before, after;
  } cases[] = {
      {"/a/b/c/", "c", "/a/b", "/a/b/c", ""},
      {"/a//b", "b", "/a/", "/a/", "b"},
      {"/f", "f", "", "", "f"},
      {"b/", "b/", "b", "b", ""},
      {"f", "f", "f", "", "f"},
      {"//", "//", "", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileUtil::GetDirName(c.path), c.dirName);
    EXPECT_EQ(FileUtil::GetParentDirName(c.path), c.parent);
    EXPECT_EQ(FileUtil::GetDirAndFileName(c.path), std::pair(c.before, c.after));
  }
}

TEST(PathCheck, RefusesWhatCouldLeaveTheDirectory) {
  // A component must be a single name; a sub path may be empty or have several parts, but none may
  // be "..". The name with a zero byte is four characters long and would end after ".." if read as
  // a C string. At 256 characters a name exceeds the usual limit of 255.
  const struct {
    std::string name;
    bool component, subPath;
  } cases[] = {
      {"user 1", true, true},
      {"..a..", true, true},
      {"\xe4\xbd\xa0", true, true},
      {"", false, true},
      {".", false, true},
      {"/a/b/", false, true},
      {"..", false, false},
      {"a/../../b", false, false},
      {std::string("..\0a", 4), false, false},
      {std::string(256, 'a'), false, false},
      {".zun-tmp-1-1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafePathComponent(c.name), c.component) << c.name;
    EXPECT_EQ(IsSafeSubPath(c.name), c.subPath) << c.name;
  }
}

struct Note : Zun::IData {
  // Goes through ReplaceFile, so a fault armed on the disk makes the save fail.
  ErrorCode Save(const std::string& path) override {
    return ReplaceFile(path, "x", Durability::kUnsynced) ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
  }
};

TEST(FileQueue, DeletesItsOldestOnlyForAFileThatWasSaved) {
  const TempDir dir;
  for (const char* name : {"2", "1", "3"}) WriteFile(dir / name, "x");
  Zun::FileQueue queue;
  Note note;
  // Before InitQueue the queue has no room; the push answers true but saves nothing, as the
  // listing further down confirms.
  EXPECT_TRUE(queue.Push(dir / "no capacity", note));
  // Takes over the three files already there in the order of their names, not of their writing, so
  // the queue is full from the start.
  queue.InitQueue(dir / "", 3);

  std::vector<std::string> popped;
  Disk disk(dir.Path());
  disk.FailNth(Disk::kWrite, 1);
  // The save fails before room is made, so no entry is lost for it.
  EXPECT_FALSE(queue.Push("4", note, popped));
  EXPECT_TRUE(queue.Push("1", note, popped));  // Now the newest, and still only one entry.
  // Pushing "1" again left the order 2, 3, 1, so it is now "2" that has to go.
  EXPECT_TRUE(queue.Push("5", note, popped));
  EXPECT_THAT(popped, ElementsAre(dir / "2"));
  EXPECT_THAT(ListFiles(dir.Path()), ElementsAre("1", "3", "5"));

  queue.Clear();
  EXPECT_THAT(ListFiles(dir.Path()), IsEmpty());
}

TEST(FileQueue, ExpiresEntriesOnlyWhenFull) {
  const TempDir dir;
  Zun::FileQueue queue;
  queue.InitQueue(dir / "", 3);
  // An empty queue counts as expired.
  EXPECT_TRUE(queue.IsLatestFileExpired(3600));
  Note note;
  // The age comes from the name and not from the file's own time: both files are new, yet they
  // count as old.
  queue.Push("200101010000001", note);
  queue.Push("200201010000001", note);
  // Two of three places are taken, so nothing is deleted. The push of the fresh entry fills the
  // queue, and the same call then removes both old ones.
  queue.DeleteExpiredFiles(3600);
  EXPECT_EQ(queue.Count(), 2U);
  EXPECT_TRUE(queue.IsLatestFileExpired(3600));

  const std::string fresh = TimeUtil::GetCurrTimeUs();
  queue.Push(fresh, note);
  queue.DeleteExpiredFiles(3600);
  EXPECT_THAT(ListFiles(dir.Path()), ElementsAre(fresh));
  EXPECT_FALSE(queue.IsLatestFileExpired(3600));
}

TEST(DirQueue, KeepsWholeDirectories) {
  const TempDir dir;
  // Each file holds its own first path, so the last check can tell where it came from.
  for (const char* name : {"queue/1/a", "new/2/b", "new/2/c"}) WriteFile(dir / name, name);
  Zun::DirQueue queue;
  queue.InitQueue(dir / "queue", 1);
  std::vector<std::string> popped;

  Disk disk(dir.Path());
  // When the second rename of a push fails, whatever the first one moved must be put back, and the
  // queue still holds "1/a".
  disk.FailNth(Disk::kRename, 2);
  EXPECT_FALSE(queue.Push(dir / "new/2", popped));
  EXPECT_THAT(ListFiles(dir / "queue"), ElementsAre("1/a"));

  EXPECT_TRUE(queue.Push(dir / "new/2/", popped));
  // Names the files of the dropped directory, not the directory. The failed push added nothing.
  EXPECT_THAT(popped, ElementsAre(dir / "queue/1/a"));
  // The queue is full with this very entry, which must not be dropped to make room for itself.
  EXPECT_TRUE(queue.Push(dir / "queue/2", popped));  // Onto itself.
  EXPECT_THAT(ListFiles(dir / "queue"), ElementsAre("2/b", "2/c"));
  EXPECT_EQ(ReadFile(dir / "queue/2/b"), "new/2/b");
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
