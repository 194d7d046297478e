// The history and the user registry, and through them the JSON document that both stand on.

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include "config/constants.h"
#include "config_fixture.h"
#include "support/faulty_file_system.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using testing::ElementsAre;
using Testing::FaultyFileSystem;
using testing::IsEmpty;
using Testing::ReadFile;
using testing::SizeIs;
using Testing::WriteFile;

auto CountRenames(const FaultyFileSystem& disk) {
  return std::ranges::count_if(disk.History(),
                               [](const std::string& call) { return call.starts_with("rename"); });
}

// Makes a file unreadable, even for root, for as long as it lives.
class HiddenFile {
 public:
  explicit HiddenFile(std::string path) : path_(std::move(path)) {
    std::filesystem::rename(path_, path_ + ".hidden");
    // A pipe, since a link the engine takes for damage, and removes.
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~HiddenFile() {
    EXPECT_TRUE(std::filesystem::is_fifo(path_)) << "the unread file was replaced";
    std::filesystem::remove(path_);
    std::filesystem::rename(path_ + ".hidden", path_);
  }

 private:
  std::string path_;
};

class History : public ConfigFixture {
 protected:
  std::shared_ptr<HistoryInfoMgr> Open() const { return HistoryInfoMgr::GetInst(dataDir_); }

  const std::string file_ = dataDir_ + "/zun/zun_history_info.dat";
};

TEST_F(History, ReachesTheFileAtFlushAndOnlyWhenSomethingChanged) {
  EXPECT_EQ(HistoryInfoMgr::GetInst(""), nullptr);
  const auto history = Open();
  history->WriteInt(SERVICE_STATE, 1);
  history->WriteLong(UPDATA_MODEL_TIME, 1LL << 40);
  history->UpdateAlgNode(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, {{SEN, "2"}, {MODEL_NUM, "3"}});
  EXPECT_EQ(ReadFile(file_), "");
  ASSERT_TRUE(history->Flush());
  EXPECT_EQ(ReadFile(file_), R"({"PelmorZunInfo":{"AlgType_1":{"ModelNum":"3","Sen":"2"}},)"
                             R"("ServiceState":1,"UPDATA_MODEL_TIME":1099511627776})");

  const FaultyFileSystem disk(dataDir_);
  history->WriteInt(SERVICE_STATE, 1);
  history->ReLoad();
  EXPECT_TRUE(history->Flush());
  EXPECT_THAT(disk.History(), IsEmpty());

  history->Clear();
  EXPECT_EQ(ReadFile(file_), "");
  EXPECT_EQ(history->ReadLong(UPDATA_MODEL_TIME), 0);
}

TEST_F(History, ABatchGathersTheWritesOfAllThreadsIntoOne) {
  const auto history = Open();
  const FaultyFileSystem disk(dataDir_);
  {
    const HistoryInfoMgr::WriteBatch batch(history);
    history->Clear();
    history->WriteNodeKey("node", "a", 1);
    std::thread([&] { history->WriteNodeKey("node", "b", 2); }).join();
    EXPECT_EQ(CountRenames(disk), 0);
  }
  EXPECT_EQ(CountRenames(disk), 1);
  EXPECT_EQ(ReadFile(file_), R"({"node":{"a":1,"b":2}})");

  // One engine's reply does not wait for another engine's request.
  const HistoryInfoMgr::WriteBatch otherEngine(history);
  {
    const HistoryInfoMgr::WriteBatch batch(history);
    history->WriteNodeKey("node", "a", 3);
  }
  EXPECT_EQ(ReadFile(file_), R"({"node":{"a":3,"b":2}})");
}

TEST_F(History, NoThreadLosesAnUpdateToAnother) {
  constexpr int kRounds = 200;
  const auto count = [this](const std::string& ownKey) {
    for (int i = 1; i <= kRounds; ++i) {
      const HistoryInfoMgr::WriteBatch batch(Open());
      Open()->EditNode("node", [](Json::Value& node) { node["sum"] = node["sum"].asInt() + 1; });
      Open()->UpdateNode("node", {{ownKey, i}});
      Open()->ReLoad();
      ReleaseStores();
    }
  };
  {
    const std::jthread first(count, "a");
    const std::jthread second(count, "b");
  }
  EXPECT_EQ(ReadFile(file_), R"({"node":{"a":200,"b":200,"sum":400}})");
}

TEST_F(History, ReloadTakesInAnotherProcessButKeepsUnwrittenChanges) {
  WriteFile(file_, R"({"Energy":{"x":1},"gone":1,"node":{"a":1,"b":1}})");
  const auto history = Open();
  history->UpdateNode("node", {{"a", "mine"}});
  history->ClearEnergy();
  WriteFile(file_, R"({"Energy":{"x":1},"new":2,"node":{"a":2,"b":2}})");
  history->ReLoad();
  history->Flush();
  EXPECT_EQ(ReadFile(file_), R"({"new":2,"node":{"a":"mine","b":2}})");
}

TEST_F(History, AReleasedStoreServesItsHoldersAndStaysTheOnlyOne) {
  auto held = Open();
  ReleaseStores();
  held->WriteInt(ENROLL_TIME, 5);
  EXPECT_EQ(Open(), held);

  held.reset();
  EXPECT_EQ(Open()->ReadInt(ENROLL_TIME), 5);
  ReleaseStores();
  EXPECT_EQ(Open()->ReadInt(ENROLL_TIME), 0) << "releasing writes nothing";
}

TEST_F(History, AFailedWriteLeavesTheFileWholeAndIsMadeUpFor) {
  const auto history = Open();
  history->WriteNodeKey("node", "key", "old");
  FaultyFileSystem disk(dataDir_);
  disk.FailEvery(FaultyFileSystem::kWrite);
  history->WriteStr("node", "key", "new");
  EXPECT_FALSE(history->Flush());
  EXPECT_TRUE(log_.Contains("Write json file failed"));
  EXPECT_EQ(ReadFile(file_), R"({"node":{"key":"old"}})");

  disk.Heal();
  history->ReLoad();
  EXPECT_TRUE(history->Flush());
  EXPECT_EQ(ReadFile(file_), R"({"node":{"key":"new"}})");
}

TEST_F(History, AFileThatCouldNotBeReadIsNotOverwrittenBySeeds) {
  WriteFile(file_, R"({"AutolearnInfo":{"AlgType_1":{"LearnModelPath":"#kept"}}})");
  {
    const HiddenFile hidden(file_);
    Open()->InitCaPath();
    EXPECT_TRUE(log_.Contains("Open json file failed"));
    EXPECT_FALSE(Open()->Flush());
  }
  EXPECT_TRUE(Open()->Flush());
  ReleaseStores();
  EXPECT_EQ(Open()->ReadAlgStr(AUTOLEARN_INFO, ALG_TYPE_XVECTOR, LEARN_MODEL_PATH), "#kept");
}

TEST_F(History, ValuesOfTheWrongTypeReadAsAbsentAndCanBeWrittenOver) {
  WriteFile(file_, R"({"EnrollTime":"N/A","real":-2.9,"huge":1e30,"engInfo":{"set_area":[]},
                       "Energy":7,"PelmorZunInfo":{"AlgType_0":"x"},"FilterInfo":[]})");
  const auto history = Open();
  EXPECT_EQ(history->ReadInt(ENROLL_TIME), 0);
  EXPECT_TRUE(log_.Contains("json logic error"));
  EXPECT_EQ(history->ReadInt("real"), -2);
  EXPECT_EQ(history->ReadLong("huge"), 0);
  EXPECT_EQ(history->ReadStr(ENG_INFO, SET_AREA), "");
  EXPECT_EQ(history->ReadEnergy("x"), 0);

  history->WriteEnergy("x", 1.5F);
  history->InitZunInfo(ALG_TYPE_GMM);
  history->DeletePcmFilterInfo(ALG_TYPE_XVECTOR, "x");
  EXPECT_EQ(history->ReadEnergy("x"), 1.5F);
  EXPECT_EQ(history->ReadAlgStr(PELMOR_ZUN_INFO, ALG_TYPE_GMM, ENROLL_MODEL_SCORE), NOT_MEASURED);
}

TEST_F(History, AnEnergyThatIsNotFiniteDoesNotSpoilTheFile) {
  Open()->WriteInt(ENROLL_TIME, 5);
  Open()->WriteEnergy("a", INFINITY);
  Open()->WriteEnergy("b", NAN);
  ASSERT_TRUE(Open()->Flush());
  ReleaseStores();
  EXPECT_EQ(Open()->ReadInt(ENROLL_TIME), 5);
}

TEST_F(History, SeedersFillOnlyNodesThatAreAbsent) {
  const auto history = Open();
  history->InitZunInfo(ALG_TYPE_XVECTOR);
  history->InitAutoLearnInfo(ALG_TYPE_XVECTOR);
  history->UpdateNode(PELMOR_ZUN_INFO, {{VERSION, "v"}});
  history->UpdateAlgNode(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, {{SEN, "2"}});
  history->WriteStr(PELMOR_LEARN_INFO, SNR, "9");
  history->WriteStr(ZUN_INFO, ZUN_L1_CURRENT_STATE, "1");
  for (const AlgType type : {ALG_TYPE_XVECTOR, ALG_TYPE_GMM}) {
    history->InitZunInfo(type);
    history->InitAutoLearnInfo(type);
  }
  history->InitZunStateInfo();

  const Json::Value verify = history->GetNode(PELMOR_ZUN_INFO);
  const Json::Value learn = history->GetNode(PELMOR_LEARN_INFO);
  EXPECT_THAT((std::vector{verify.size(), verify["AlgType_0"].size(), verify["AlgType_1"].size(),
                           learn.size(), learn["AlgType_0"].size(), learn["AlgType_1"].size()}),
              ElementsAre(8, 6, 16, 4, 14, 13));
  EXPECT_EQ(verify[VERSION], "v");
  EXPECT_EQ(verify["AlgType_1"][SEN], "2");
  EXPECT_EQ(learn[SNR], NOT_MEASURED) << "a new type resets the shared keys";
  EXPECT_EQ(history->ReadSubRoot(ZUN_INFO), "{\n\t\"ZunL1CurrentState\" : \"1\"\n}\n");
  EXPECT_EQ(history->ReadSubRoot(ENERGY), "");
}

TEST_F(History, RecordsOfKeptRecordings) {
  const auto history = Open();
  history->WriteEnergy("Energy_a.pcm", 2);
  history->WriteEnergy(AVG_ENERGY_PREFIX, 3.5F);
  history->ClearEnergy();
  history->WritePcmFilterInfo(ALG_TYPE_GMM, "filter_a", 1);
  history->WritePcmFilterInfo(ALG_TYPE_RVECTOR, "filter_b", 2);
  history->WritePcmFilterInfo(ALG_TYPE_XVECTOR, "filter_c", 3);
  history->DeletePcmFilterInfo(ALG_TYPE_GMM, "filter_b");
  history->DeletePcmFilterInfo(ALG_TYPE_RVECTOR, "filter_c");
  history->Flush();
  EXPECT_EQ(ReadFile(file_),
            R"({"Energy":{"AvgEnergy_":3.5},"FilterInfo":{"AlgType_1":{"filter_b":2}}})");
}

class Registry : public ConfigFixture {
 protected:
  std::shared_ptr<ZunModelsInfoMgr> Open() const { return ZunModelsInfoMgr::GetInst(dataDir_); }

  bool Enrol(const std::string& userId, uint32_t id) const {
    const auto registry = Open();
    return registry->Commit([&] {
      registry->AddUserNode(userId, id);
      return registry->AddOneModel(userId, id, userId + ".pb", "A", MODEL_TYPE_ENROLL);
    });
  }

  std::vector<std::string> Users() const {
    std::vector<std::string> users;
    for (const UserModelInfo& user : Open()->GetModelsInfo()) users.push_back(user.userId);
    return users;
  }

  const std::string file_ = dataDir_ + "/zun/zun_models_info.json";
};

TEST_F(Registry, KeepsUsersAndTheirModelsInTheFilesLayout) {
  ASSERT_TRUE(Enrol("gone", 2));
  ASSERT_TRUE(Enrol("u", 1));
  const auto registry = Open();
  registry->AddUserNode("u", 1);
  for (const char* name : {"x", "y", "x"}) {
    EXPECT_TRUE(registry->AddOneModel("u", 1, name, DEFAULT_TEXT, MODEL_TYPE_LEARN));
    EXPECT_TRUE(registry->AddOneModel("u", 1, name, "A", MODEL_TYPE_LEARN));
  }
  EXPECT_TRUE(registry->RemoveOneModel("u", 1, DEFAULT_TEXT, "x", MODEL_TYPE_LEARN));
  EXPECT_TRUE(registry->SetLearnModelCnt("u", 1, "A", 3));
  EXPECT_TRUE(registry->RemoveAllLearnModels("u", 1, "A"));
  EXPECT_TRUE(registry->RemoveUserNode("gone", 2));
  ASSERT_TRUE(registry->Flush());

  EXPECT_EQ(ReadFile(file_),
            R"({"ZunModelsInfo":[{"Id":1,"Type0":[{"EnrollModelInfo":["u.pb"],"LearnModelCount":3,)"
            R"("Text":"A"}],"Type1":{"LearnModelInfo":["y","x"]},"UserId":"u"}]})");
  EXPECT_EQ(registry->GetLearnModelCnt("u", 1, "A"), 3U);
  EXPECT_THAT(registry->GetModelNameList("u", 1, DEFAULT_TEXT, MODEL_TYPE_LEARN),
              ElementsAre("y", "x"));
}

TEST_F(Registry, ARefusedChangeChangesNothing) {
  ASSERT_TRUE(Enrol("u", 1));
  const auto registry = Open();
  const std::string before = ReadFile(file_);
  EXPECT_FALSE(registry->AddOneModel("u", 2, "x", "A", MODEL_TYPE_LEARN));
  EXPECT_FALSE(registry->AddOneModel("u", 1, "x", "A", static_cast<ModelType>(2)));
  EXPECT_FALSE(registry->RemoveOneModel("u", 1, "A", "x", MODEL_TYPE_ENROLL));
  EXPECT_FALSE(registry->RemoveOneModel("u", 1, "A", "u.pb", MODEL_TYPE_LEARN));
  EXPECT_FALSE(registry->RemoveOneModel("u", 1, DEFAULT_TEXT, "u.pb", MODEL_TYPE_ENROLL));
  EXPECT_FALSE(registry->SetLearnModelCnt("u", 1, "B", 1));
  EXPECT_FALSE(registry->RemoveUserNode("v", 1));
  EXPECT_FALSE(registry->Commit(
      [&] { return registry->RemoveUserNode("u", 1) && registry->RemoveUserNode("v", 1); }));
  ASSERT_TRUE(registry->Flush());
  EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(Registry, ReportsNoMoreThanAScorerHolds) {
  const auto registry = Open();
  for (uint32_t id = 1; id <= 12; ++id) {
    registry->AddUserNode("u", id);
    for (const char* text : {"A", "B", "C", DEFAULT_TEXT}) {
      registry->AddOneModel("u", 1, std::to_string(id), text, MODEL_TYPE_ENROLL);
      registry->AddOneModel("u", 1, std::to_string(id), text, MODEL_TYPE_LEARN);
    }
  }
  std::vector<UserModelInfo> users = registry->GetModelsInfo();
  ASSERT_THAT(users, SizeIs(10));
  EXPECT_THAT(users[0].models,
              ElementsAre(testing::Key("A"), testing::Key("B"), testing::Key(DEFAULT_TEXT)));
  EXPECT_THAT(users[0].models["B"][MODEL_TYPE_ENROLL], ElementsAre("1"));
  EXPECT_THAT(users[0].models[DEFAULT_TEXT][MODEL_TYPE_LEARN], SizeIs(10));
}

TEST_F(Registry, SkipsWhatHasTheWrongShape) {
  WriteFile(file_, R"({"ZunModelsInfo": [{"Id": "x", "UserId": "bad"},
      {"Id": 1, "UserId": "a", "Type0": [3, {"Text": "A", "EnrollModelInfo": [{}, "m"]}],
       "Type1": []}, {"Id": 2}, {"Id": 3, "UserId": "c", "Type1": {"LearnModelCount": 4}}]})");
  EXPECT_THAT(Users(), ElementsAre("a")) << "an entry without ids ends the report";
  EXPECT_THAT(Open()->GetModelNameList("a", 1, "A", MODEL_TYPE_ENROLL), ElementsAre("m"));
  EXPECT_EQ(Open()->GetLearnModelCnt("c", 3, DEFAULT_TEXT), 4U);
  EXPECT_TRUE(Open()->AddOneModel("a", 1, "n", DEFAULT_TEXT, MODEL_TYPE_LEARN));
}

TEST_F(Registry, ACommitIsAllOrNothingWhicheverStepFails) {
  ASSERT_TRUE(Enrol("first", 1));
  const std::string before = ReadFile(file_);
  for (int n = 1;; ++n) {
    FaultyFileSystem disk(dataDir_);
    disk.FailNth(FaultyFileSystem::kAny, n);
    if (Enrol("second", 2)) {
      EXPECT_EQ(disk.Faults(), 0);
      EXPECT_THAT(disk.History(), testing::Contains(testing::HasSubstr("sync")));
      break;
    }
    EXPECT_EQ(ReadFile(file_), before) << n;
    ASSERT_THAT(Users(), ElementsAre("first")) << n;
  }
  EXPECT_TRUE(log_.Contains("Write file failed"));
  ReleaseStores();
  EXPECT_THAT(Users(), ElementsAre("first", "second"));
}

// Whom a damaged registry listed is for a person to find out: the store opens on it only once it
// has been mended, and writes nothing before. An empty file is what the store itself leaves.
TEST_F(Registry, ADamagedFileIsNeverOpenedNorReplacedAndAnEmptyOneListsNobody) {
  const std::pair<std::string, const char*> kDamage[] = {
      {R"({"ZunModelsInfo":[{"Id)", "Line 1, Column 20: Missing '}'"},
      {"[1]", "not a JSON object"},
      {std::string(5000, '['), "5000 bytes"}};
  ASSERT_TRUE(Enrol("u", 1));
  const std::string healthy = ReadFile(file_);
  for (const auto& [content, why] : kDamage) {
    WriteFile(file_, content);
    ReleaseStores();
    EXPECT_EQ(Open(), nullptr) << content;
    EXPECT_TRUE(log_.Contains("Parse file failed: " + file_ + ": ")) << content;
    EXPECT_TRUE(log_.Contains(why)) << why;
    EXPECT_EQ(ReadFile(file_), content);
  }
  WriteFile(file_, healthy);
  EXPECT_THAT(Users(), ElementsAre("u"));

  ReleaseStores();
  const size_t linesBefore = log_.Lines().size();
  WriteFile(file_, "");
  EXPECT_THAT(Users(), IsEmpty());
  EXPECT_TRUE(Enrol("v", 2));
  EXPECT_THAT(Users(), ElementsAre("v"));
  const auto lines = log_.Lines();
  for (size_t i = linesBefore; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text.find("failed"), std::string::npos) << "an empty registry is no fault";
  }
}

TEST_F(Registry, AnUnreadableFileIsNotTakenForAnEmptyOne) {
  ASSERT_TRUE(Enrol("u", 1));
  ReleaseStores();
  {
    const HiddenFile hidden(file_);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_TRUE(log_.Contains("Open file failed"));
  }
  EXPECT_THAT(Users(), ElementsAre("u"));
}

}  // namespace
}  // namespace Tonmerk::Zun
