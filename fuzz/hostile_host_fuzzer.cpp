// The input is a script of engine calls, in the language of hostile_script.h. Whatever it asks for:
// nothing crashes or hangs, nothing outside the data directory changes, nobody who was never
// enrolled is accepted, an enrolment goes only by a commit or a deletion, and the engine gives back
// all that it took of the device.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "device/npu/network.h"
#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "hostile_script.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;
using enum Zun::IZunEngine::MsgType;

constexpr uint32_t kMaxSamples = 320000;

void Require(bool holds, const std::string& otherwise) {
  if (holds) return;
  std::fprintf(stderr, "FINDING: %s\n", otherwise.c_str());
  std::abort();
}

// Scorers that have next to nothing to load or compute, and that accept and learn any sound.
void UseInstantModels(const ModelDir& models) {
  constexpr int kDim = 256;
  WriteFile(models.Path() + "ivector/zun_model_07.pb",
            Sim::Serialize(Sim::MakeInstantNetwork(200, 40, kDim)));
  ConfigOverrides config = {
      {"ModelConfig.Xvector[0].NnetOutputVectorDim", std::to_string(kDim)},
      {"ModelConfig.Xvector[0].FeatureExtractAlgType", "0"},
      {"ModelConfig.Xvector[0].IVectorScoreAlgType", "1"},
      {"ModelConfig.Xvector[0].EnableScoreCfg", "[false, false, true, true]"},
      {"ModelConfig.Xvector[0].EnrollCheckThreshold", "[0, 0, 0, 0, 200, 200]"},
      {"AutoLearnerConfig.Gmm.EnrollPcmOnNewModelThreshold", "-1e4"},
      {"AutoLearnerConfig.Xvector.SpecialHighScoreThreshold", "-1e4"}};
  for (const std::string scorer : {"Gmm", "Xvector"}) {
    for (const char* key : {"[0].EnrollModelThreshold", "[0].LearnModelThreshold"}) {
      config.emplace_back("ModelConfig." + scorer + key, "[[1e4, -1e4, -1e4]]");
    }
    for (const char* key : {".TestPcmOnOriModelThreshold", ".TestPcmOnCurModelThreshold"}) {
      config.emplace_back("AutoLearnerConfig." + scorer + key, "-1e4");
    }
  }
  models.Override(config);
}

const ConfigOverrides kEveryOption = {
    {"EngineConfig.EnableSecondChance", "true"},
    {"EngineConfig.EnableGenderRecognition", "true"},
    {"EngineConfig.EnablePcmEncrypt", "true"},
    {"EngineConfig.EnableGmmVerifyResult", "true"},
    {"EngineConfig.RecordingRecognition.Enable", "true"},
    {"ModelConfig.Xvector[0].NpuComputeAsyn", "true"},
    {"AutoLearnerConfig.Xvector.ScoreStrategy", "1"},
    {"AutoLearnerConfig.Gmm.ModelConfigNum", "1"},
    {"AutoLearnerConfig.Xvector.ModelConfigNum", "1"},
    {"SecondChance.TimeElapseFromEnroll", "0"},
    {"StateConfig", R"({"L1StateSwitchConfig": {"ShortTermDuration": 0}})"}};

// A configuration, and a copy of its data directory with the voice 'a' enrolled. Kept between
// inputs. The trusted application stores inside the data directory, so that one copy has both.
class Device {
 public:
  explicit Device(const Script::Setup& setup)
      : deployment(kDeployments[setup.deployment]),
        host(deployment, kQuickLearning),
        info(host.Info()) {
    if (!setup.trained) UseInstantModels(host.Models());
    if (setup.everyOption) host.Models().Override(kEveryOption);
    const Sim::TeeControl tee(SecureStorage());
    Require(host.Start() == 0, "no engine");
    const Reply reply = host.EnrollVoice(Script::kVoices[0], "ann");
    Require(reply.firstArg == 0, "no enrolment");
    userId = reply.text;
    host.Shutdown();
    fs::copy(info.dataDir, enrolled_.Path(), fs::copy_options::recursive);
  }

  void Reset(bool enrolled) {
    fs::remove_all(info.dataDir);
    fs::create_directory(info.dataDir);
    if (enrolled) fs::copy(enrolled_.Path(), info.dataDir, fs::copy_options::recursive);
    host.Info() = info;
    host.ReplaceEngine();
  }

  std::string SecureStorage() const { return info.dataDir + "/secure_storage"; }

  // A stored file of the enrolment that is gone or has changed, if there is one.
  std::optional<std::string> DamagedFile() const {
    for (const std::string& file : ListFiles(enrolled_.Path())) {
      if (file.find("enroll") == file.npos || file.find("/tmp/") != file.npos) continue;
      const std::string path = info.dataDir + "/" + file;
      // Re-learning may store recordings anew.
      if (!fs::exists(path) ||
          (!file.ends_with(".pcm") && ReadFile(path) != ReadFile(enrolled_ / file))) {
        return file;
      }
    }
    return std::nullopt;
  }

  const Deployment deployment;
  DeployedHost host;
  const Zun::ZunInitInfo info;
  std::string userId;

 private:
  TempDir enrolled_;
};

// Makes a script's calls. A running engine handles each before the next, but for a learning.
class Player {
 public:
  Player(Device& device, const Script::Setup& setup)
      : device_(device), setup_(setup), userId_(device.userId) {
    if (setup.enrolled) offered_.insert('a');
  }

  void Play(char call, std::string argument) {
    if (const size_t mark = argument.find(Script::kUserIdMark); mark != argument.npos) {
      argument.replace(mark, 1, userId_);
    }
    ChangeInitInfo(call, argument);
    Call(call, argument);
    if (running_) JudgeReplies();
  }

  bool EnrolmentMayHaveChanged() const { return enrolmentMayHaveChanged_; }

 private:
  void ChangeInitInfo(char call, const std::string& argument) {
    Zun::ZunInitInfo& info = host_.Info();
    if (call == 'A') info.area = argument;
    if (call == 'D') info.textDirMap = argument;
    if (call == 'W') info.wakeupText = argument;
    if (call == 'N') info.enrollNum = static_cast<uint8_t>(argument.c_str()[0] - '0');
    if (call == 'R') ++info.runMode;
    if (call == 'E') info.nnetModelEncrypted = !info.nnetModelEncrypted;
  }

  void Call(char call, const std::string& argument) {
    Zun::ZunEngine& engine = host_.Engine();
    // clang-format off
    switch (call) {
      case 'i': running_ |= host_.Init() == 0; break;
      case 'r': engine.Release(); running_ = false; break;
      case 'x': host_.ReplaceEngine(); running_ = false; break;
      // Without a running engine it would just wait for five seconds.
      case 'u': if (running_) engine.UpdateConfig(argument); break;
      case 'p': SetParameter(argument); break;
      case 'e': engine.Enroll(Buffers(argument, offered_)); break;
      case 'c': engine.CommitModel(argument); break;
      case 's': engine.StartVerification(); break;
      case 'w': engine.WritePcm(Buffers(argument, heard_)); break;
      case 't': engine.StopVerification(); break;
      case 'h': engine.HandleWakeupResult(); break;
      case 'l': Learn(argument); break;
      case 'L': engine.AutoLearn(argument); break;
      case 'd': engine.DeleteUserInfo(argument); break;
      case 'g': Query(argument); break;
      default: break;
    }
    // clang-format on
  }

  // Adds to `sounds` the letter of each that is valid. A voice whose model would be distorted is
  // noise.
  std::vector<Buffer> Buffers(const std::string& words, std::set<char>& sounds) const {
    std::vector<Buffer> buffers;
    for (const std::string& word : Script::Split(words, ' ', 3)) {
      const Buffer& buffer = buffers.emplace_back(Script::MakeBuffer(word, !setup_.trained));
      if (!buffer || !buffer->pcm || buffer->sampleCount - 1 >= kMaxSamples) continue;
      sounds.insert(word[0]);
      if (buffer->filterCfg.enable) sounds.insert('r');
    }
    return buffers;
  }

  void SetParameter(const std::string& json) {
    const Json::Value parameters = ParseJson(json);
    bypassNamed_ |= parameters.isObject() && parameters.isMember("set_bypass");
    host_.Engine().SetParameter(json);
  }

  // Waits for the learning, if the state takes one: then it answers empty requests at once. There
  // are two of those, since one reply may be an earlier learning's.
  void Learn(const std::string& json) {
    if (!running_) return;
    host_.Engine().AutoLearn("");
    host_.Engine().AutoLearn("");
    const bool taken = host_.TakeReplies().size() >= 2;
    host_.Engine().AutoLearn(json);
    if (taken) host_.Await(ENGINE_MSG_AUTO_LEARN_RESULT);
  }

  void Query(const std::string& key) const {
    host_.Engine().GetParameter(key);
    for (const char* report :
         {"filter_info", "zun_maintenance_info", "autolearn_maintenance_info"}) {
      const std::string text = host_.Engine().GetParameter(report);
      Require(text.empty() || text == "null\n" || ParseJson(text).isObject(), "not JSON: " + text);
    }
  }

  void JudgeReplies() {
    for (const Reply& reply : host_.TakeReplies()) {
      if (reply.msgId == ENGINE_MSG_VERIFICATION_RESULT) JudgeVerdict(reply);
      if (reply.msgId == ENGINE_MSG_DELETE_USER_INFO_RESULT && !reply.text.empty()) {
        enrolmentMayHaveChanged_ = true;
      }
      if (reply.msgId == ENGINE_MSG_COMMIT_MODEL_RESULT && reply.firstArg == 0) {
        enrolmentMayHaveChanged_ = true;
        if (!reply.text.empty()) userId_ = reply.text;
      }
    }
    heard_.clear();
  }

  void JudgeVerdict(const Reply& reply) const {
    if (reply.firstArg == 0 || (reply.text.empty() && bypassNamed_)) return;
    const Json::Value details = ParseJson(reply.text);
    Require(details.isObject(), "accepted without a score: " + reply.text);
    // Only the multi-speaker scorer leaves the decision to the host, and a script that changes the
    // wake-up text gets another scorer.
    const bool decided = details["ConfidenceScore"].isNumeric();
    if (!decided && !Recognized(device_.deployment, {true, details})) return;
    Require(setup_.enrolled || enrolmentMayHaveChanged_, "accepted, with nobody enrolled");
    Require(!heard_.empty(), "accepted, with nothing to hear");
    // A model of noise, or of several voices, may resemble anything.
    if (!setup_.trained || offered_.size() != 1 || !Script::IsVoice(*offered_.begin())) return;
    Require(heard_.contains(*offered_.begin()), "accepted by accident: " + reply.text);
  }

  Device& device_;
  const Script::Setup setup_;
  DeployedHost& host_ = device_.host;
  std::string userId_;
  std::set<char> offered_;  // For enrolment, ever.
  std::set<char> heard_;    // For verification, since the last replies.
  bool running_ = false;
  bool bypassNamed_ = false;
  bool enrolmentMayHaveChanged_ = false;
};

Device& DeviceFor(const Script::Setup& setup) {
  static const ScopedKeyStore keyStore;
  static std::map<std::tuple<size_t, bool, bool>, Device> devices;
  return devices.try_emplace({setup.deployment, setup.everyOption, setup.trained}, setup)
      .first->second;
}

void Run(const std::vector<std::string>& lines) {
  const Script::Setup setup(lines.front());
  Device& device = DeviceFor(setup);
  device.Reset(setup.enrolled);
  const Sim::TeeControl tee(device.SecureStorage());
  const Sim::NpuControl npu;
  FaultyFileSystem disk(device.info.dataDir);
  disk.Confine();

  Player player(device, setup);
  for (const std::string& line : std::span(lines).subspan(1)) {
    if (!line.empty()) player.Play(line[0], line.substr(std::min<size_t>(2, line.size())));
  }
  device.host.Shutdown();

  for (const std::string& call : disk.History()) {
    Require(!call.ends_with(" FAILED"), "outside the data directory: " + call);
  }
  if (setup.enrolled && !player.EnrolmentMayHaveChanged()) {
    const auto damaged = device.DamagedFile();
    Require(!damaged, "the enrolment lost " + damaged.value_or(""));
  }
  Require(tee.LiveObjects() == 0, "the trusted application is still held");
  npu.WaitUntilNoLiveObjects();
}

}  // namespace
}  // namespace Tonmerk::Testing

using namespace Tonmerk::Testing;

extern "C" int LLVMFuzzerTestOneInput(const char* data, size_t size) {
  if (size > 0) Run(Script::Split({data, size}, '\n', Script::kMaxLines));
  return 0;
}

extern "C" size_t LLVMFuzzerMutate(char* data, size_t size, size_t maxSize);

// A run takes long enough to make several changes for it worth while. Most are of whole lines.
extern "C" size_t LLVMFuzzerCustomMutator(char* data, size_t size, size_t maxSize, unsigned seed) {
  Script::LineMaker maker(seed);
  if (size == 0 || maker.Below(4) == 0) return LLVMFuzzerMutate(data, size, maxSize);

  std::vector<std::string> lines = Script::Split({data, size}, '\n', Script::kMaxLines);
  // Only now and then does a script get the slow models, whatever it had before.
  if (maker.Below(3) == 0 || Script::Setup(lines[0]).trained) lines[0] = maker.FirstLine();
  for (size_t changes = 1 + maker.Below(4); changes > 0; --changes) {
    const auto place = lines.begin() + 1 + static_cast<ptrdiff_t>(maker.Below(lines.size()));
    const size_t change = maker.Below(6);
    if (change < 2 && place != lines.end()) {
      lines.erase(place);
    } else {
      lines.insert(place,
                   change == 2 ? std::string(lines[maker.Below(lines.size())]) : maker.Line());
    }
  }
  std::string script;
  for (const std::string& line : lines) script += line + '\n';
  return script.copy(data, maxSize);
}
