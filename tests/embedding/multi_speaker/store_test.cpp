/*
 * Runs the multi-speaker model store against a real temporary directory and compares what it
 * offers for scoring with the files and the JSON document on disk. Store saves one-number voices
 * and can reopen the directory to stand for a restart, which shows what was really stored and not
 * just held in memory. The later tests repeat a change while failing, or dying at, one file
 * operation after another, and require a restart to find the state before or after it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include <gmock/gmock.h>

#include "embedding/multi_speaker/zun_models_mgr.h"
#include "embedding/xvector/xvector_model.h"
#include "support/faulty_file_system.h"
#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

using testing::AnyOf;
using testing::ElementsAre;
using Testing::FaultyFileSystem;
using Testing::ListFiles;
using Testing::ReadFile;
using Testing::WriteFile;

// A voice is one number here.
using Voices = std::multimap<std::string, float>;

class Store {
 public:
  Store() {
    std::filesystem::create_directories(dir / "zun");
    Reopen();
  }

  bool Reopen() {
    // The old store is let go first, so that this fixture holds no reference to it while the next
    // one is obtained.
    store.reset();
    store = ZunModelsMgr::GetInst(dir.Path());
    return store->Init(
        {.enrollDir = dir / "enroll", .learnDir = dir / "learn", .maxModelIdNum = 4, .dim = 1});
  }

  static std::shared_ptr<IModel> Model(const std::string& id, float voice) {
    auto model = std::make_shared<XvectorModel>(ALG_TYPE_RVECTOR_MS);
    model->embedding = {voice};
    model->expectedDim = 1;
    // Enrolments share this file name, so only the directory can keep two of them apart.
    model->name = "enroll_model.pb";
    model->modelId = id;
    return model;
  }

  bool Save(const std::string& id, float voice, const std::string& text = "Hi") const {
    return store->SaveModel(text, Model(id, voice)) == ERROR_CODE_SUCCESS;
  }

  // Puts a model's file in place behind the store's back.
  void Plant(const std::string& path, float voice) const {
    WriteFile(dir / path, "");
    ASSERT_EQ(Model("", voice)->Save(dir / path), ERROR_CODE_SUCCESS);
  }

  // Entries under one id keep the order in which the store returned them, and comparing two Voices
  // checks that order too.
  Voices Scored() const {
    Voices voices;
    for (const auto& model : store->GetAllModelIdModels()) {
      voices.emplace(model->modelId, dynamic_cast<XvectorModel&>(*model).embedding.at(0));
    }
    return voices;
  }

  // Declared first because the document path is built from it, and so that the store is destroyed
  // before its directory.
  Testing::TempDir dir;
  const std::string document = dir / "zun/zun_models_info.json";
  std::shared_ptr<ZunModelsMgr> store;
};

TEST(SpeakerStore, KeepsOneEnrolmentForEachDirectoryAndListsItInTheDocument) {
  Store s;
  ASSERT_TRUE(s.Save("ann", 1) && s.Save("ann", 2, "Default") && s.Save("ann", 3, "Yo"));

  // "Hi" and "Yo" both lead to ann/td, so voice 3 replaces voice 1, while "Default" has ann/ti to
  // itself. The document still lists all three texts, yet the shared file is scored once.
  EXPECT_EQ(s.Scored(), (Voices{{"ann", 2}, {"ann", 3}}));
  EXPECT_THAT(ListFiles(s.dir / "enroll"),
              ElementsAre("ann/td/enroll_model.pb", "ann/ti/enroll_model.pb"));
  EXPECT_EQ(ReadFile(s.document), R"({"ModelId_ann":{"Id":0,"ModelId":"ann",)"
                                  R"("Text_Default":{"Model_enroll_model.pb":{"Type":0}},)"
                                  R"("Text_Hi":{"Model_enroll_model.pb":{"Type":0}},)"
                                  R"("Text_Yo":{"Model_enroll_model.pb":{"Type":0}}}})");
}

TEST(SpeakerStore, PassesOverWhatItCannotUse) {
  Store s;
  // Only Model_a, of type 0 and read from enroll, and Model_b, of type 8 and read from learn, are
  // usable. The names with ".." would otherwise reach files that do exist.
  WriteFile(s.document, R"({
    "other": 1, "ModelId_": {}, "ModelId_empty": {}, "ModelId_list": [1],
    "ModelId_ann": {"Id": -1, "ModelId": "ann", "Text_": {}, "Text_Yo": 7, "Text_Hi": {
      "Model_a": {"Type": 0}, "Model_b": {"Type": 8}, "Model_c": {"Type": 9},
      "Model_d": {"Type": -1}, "Model_e": {"Type": "0"}, "Model_f": {}, "Model_g": 0,
      "Model_lost": {"Type": 0}, "Model_../td/c": {"Type": 0}}},
    "ModelId_bob": {"ModelId": "eve", "Text_Hi": {"Model_enroll_model.pb": {"Type": 0}}},
    "ModelId_bob/..": {"ModelId": "bob/..", "Text_Hi": {"Model_a": {"Type": 0}}}})");
  s.Plant("enroll/ann/td/a", 1);
  s.Plant("learn/ann/td/b", 2);
  // Voice 9 marks files that must stay unused, so a 9 among the scored voices betrays an entry
  // wrongly accepted.
  for (const char* path : {"learn/ann/td/c", "enroll/ann/td/c", "learn/ann/td/d", "enroll/ann/td/e",
                           "enroll/bob/td/enroll_model.pb", "enroll/td/a"}) {
    s.Plant(path, 9);
  }
  ASSERT_TRUE(s.Reopen());
  EXPECT_EQ(s.Scored(), (Voices{{"ann", 1}, {"ann", 2}}));

  // Neither a broken node nor an enrolment under another name outlasts a new enrolment.
  ASSERT_TRUE(s.Save("ann", 3) && s.Save("bob", 4) && s.Save("list", 5) && s.Reopen());
  // Ann's new enrolment takes the place of voice 1, but the learnt voice 2 stays.
  EXPECT_EQ(s.Scored(), (Voices{{"ann", 3}, {"ann", 2}, {"bob", 4}, {"list", 5}}));

  // Removal also clears the learn files that were never scored, such as ann/td/c.
  ASSERT_TRUE(s.store->RemoveSpeaker("ann"));
  EXPECT_THAT(ListFiles(s.dir / "learn"), testing::IsEmpty());
}

TEST(SpeakerStore, NeverOverwritesADocumentThatItCouldNotRead) {
  Store s;
  ASSERT_TRUE(s.Save("ann", 1));
  const std::string healthy = ReadFile(s.document);
  WriteFile(s.document, R"({"ModelId_ann": {)");
  EXPECT_FALSE(s.Reopen());
  EXPECT_FALSE(s.Save("bob", 2));
  EXPECT_EQ(ReadFile(s.document), R"({"ModelId_ann": {)");
  WriteFile(s.document, healthy);
  ASSERT_TRUE(s.Reopen());
  EXPECT_EQ(s.Scored(), (Voices{{"ann", 1}}));

  // A document that exists but cannot be read as a file must fail as well, and not pass for a
  // store that is still empty.
  std::filesystem::remove(s.document);
  std::filesystem::create_directory(s.document);
  EXPECT_FALSE(s.Reopen());
}

struct Change {
  const char* name;
  std::function<bool(Store&)> run;
  Voices after;
};

class SpeakerStoreChange : public testing::TestWithParam<Change> {
 protected:
  const Voices before_ = {{"ann", 1}, {"bob", 2}};

  static void Fill(Store& s) { ASSERT_TRUE(s.Save("ann", 1) && s.Save("bob", 2)); }

  // A restart finds all of the change or none of it, and then the change can be made.
  void CheckRestart(Store& s) const {
    ASSERT_TRUE(s.Reopen());
    EXPECT_THAT(s.Scored(), AnyOf(before_, GetParam().after));
    // The change may already have taken effect, so it must also succeed when repeated, as when
    // removing a speaker who is gone.
    ASSERT_TRUE(GetParam().run(s) && s.Reopen());
    EXPECT_EQ(s.Scored(), GetParam().after);
  }
};

TEST_P(SpeakerStoreChange, IsReportedTrulyWhicheverCallFails) {
  // Fails the first file operation, then the second, and so on, until a run finishes before
  // reaching the nth and so meets no fault.
  for (int n = 1;; ++n) {
    Store s;
    Fill(s);
    FaultyFileSystem disk(s.dir.Path());
    disk.FailNth(FaultyFileSystem::kAny, n);
    const bool done = GetParam().run(s);
    disk.Heal();
    SCOPED_TRACE(testing::PrintToString(disk.History()));

    // Taken before reopening, so that the comparison below proves that memory and disk agree even
    // after a failed change. The file count shows that no stray file is left in enroll.
    const Voices scored = s.Scored();
    EXPECT_EQ(done, disk.Faults() == 0);
    EXPECT_EQ(ListFiles(s.dir / "enroll").size(), scored.size());
    ASSERT_TRUE(s.Reopen());
    EXPECT_EQ(s.Scored(), scored);
    EXPECT_TRUE(!done || scored == GetParam().after);
    CheckRestart(s);
    if (disk.Faults() == 0) break;
  }
}

TEST_P(SpeakerStoreChange, IsWholeWheneverTheProcessDies) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Store s;
    Fill(s);
    const pid_t child = fork();
    if (child == 0) {
      FaultyFileSystem disk(s.dir.Path());
      disk.KillAtNth(FaultyFileSystem::kAny, n);
      // Leaving by _exit skips the destructors, which in the child would otherwise clean up the
      // directory that the parent still has to examine.
      _exit(GetParam().run(s) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    CheckRestart(s);
    if (WIFSIGNALED(status)) continue;
    // The child outlived its change, so n is past the last operation. Requiring more than 5 proves
    // that at least five points of death were really tried.
    EXPECT_GT(n, 5);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SpeakerStoreChange,
    testing::Values(
        Change{
            "Add", [](Store& s) { return s.Save("cy", 3); }, {{"ann", 1}, {"bob", 2}, {"cy", 3}}},
        Change{"Replace", [](Store& s) { return s.Save("bob", 3); }, {{"ann", 1}, {"bob", 3}}},
        Change{"Remove", [](Store& s) { return s.store->RemoveSpeaker("bob"); }, {{"ann", 1}}}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace Tonmerk::Zun
