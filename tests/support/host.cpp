/*
 * Plays the program around the engine, so that a test can call it as if it answered directly. Each
 * request goes to the engine, whose replies arrive on the Inbox's own thread and are kept there
 * until Await takes the one with the wanted id. Replies that nobody awaits stay for TakeReplies.
 * The engine holds a plain pointer to the inbox, so the inbox is made before it and destroyed
 * after it.
 */
#include "support/host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <json/reader.h>

#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

using Zun::IZunEngine;

// Long enough for an emulator on a busy machine: it only keeps a broken test from hanging.
constexpr std::chrono::seconds kPatience(120);

}  // namespace

Buffer Utterance(const std::vector<int16_t>& samples) {
  auto buffer = std::make_shared<Zun::ZunPcmBuffer>();
  buffer->pcm.reset(new int16_t[samples.size()]);
  std::ranges::copy(samples, buffer->pcm.get());
  buffer->sampleCount = static_cast<uint32_t>(samples.size());
  buffer->text = kWakeupText;
  buffer->snr = 30.0F;
  buffer->energy = 60.0F;
  return buffer;
}

Buffer Utterance(int speaker, int take, int phrase) {
  return Utterance(Speak(speaker, phrase, take));
}

Json::Value ParseJson(const std::string& text) {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value root;
  // Text that does not parse gives a null value, not an exception.
  return reader->parse(text.data(), text.data() + text.size(), &root, nullptr) ? root
                                                                               : Json::Value();
}

// The host's message thread. Unlike a bare MessageQueue, it can be waited on with a time-out.
class Host::Inbox : public Speech::Utils::MsgHandleThread {
 public:
  Inbox() : MsgHandleThread("TestHost") { Start(); }
  // Stops the thread while the mutex and list that HandleMsg uses still exist.
  ~Inbox() override { Stop(); }

  Reply Take(uint32_t msgId) {
    std::unique_lock lock(mutex_);
    // Finds the earliest reply with this id; others stay in the list, whatever order they came in.
    const auto find = [&] { return std::ranges::find(replies_, msgId, &Reply::msgId); };
    if (!arrived_.wait_for(lock, kPatience, [&] { return find() != replies_.end(); })) {
      throw std::runtime_error("no reply " + std::to_string(msgId));
    }
    Reply reply = *find();
    replies_.erase(find());
    return reply;
  }

  std::vector<Reply> TakeAll() {
    // Sends a marker through the inbox's own queue and waits for it, so that replies queued before
    // it have been stored by then. Take removes the marker, which keeps it out of the result.
    ForceSendMsg(Reply(IZunEngine::ENGINE_MSG_NONE));
    Take(IZunEngine::ENGINE_MSG_NONE);
    const std::scoped_lock lock(mutex_);
    return std::exchange(replies_, {});
  }

 private:
  bool HandleMsg(Reply& reply) override {
    const std::scoped_lock lock(mutex_);
    replies_.push_back(reply);
    arrived_.notify_all();
    return false;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

Host::Host(Scorer scorer, const ConfigOverrides& config) : models_(scorer, config) {
  info_.enrollNum = 3;
  info_.modelDir = models_.Path();
  info_.dataDir = dataDir_.Path();
  info_.wakeupText = kWakeupText;
  ReplaceEngine();
}

Host::~Host() = default;

void Host::ReplaceEngine() {
  // The old engine goes before the new one is made, so the two never work on the same data folder
  // at once. The inbox stays, and with it any replies not yet taken.
  engine_.reset();
  if (!inbox_) inbox_ = std::make_unique<Inbox>();
  engine_ = std::make_unique<Zun::ZunEngine>(inbox_.get(), kEngineId);
}

int32_t Host::Restart() {
  ReplaceEngine();
  return Init();
}

void Host::Shutdown() {
  engine_.reset();
  inbox_.reset();
}

int32_t Host::Enroll(const Buffer& utterance) {
  engine_->Enroll({utterance});
  return Await(IZunEngine::ENGINE_MSG_ENROLL_RESULT).firstArg;
}

Reply Host::Commit(const std::string& userId) {
  engine_->CommitModel(userId);
  return Await(IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT);
}

Reply Host::EnrollSpeaker(int speaker, const std::string& userId) {
  for (uint32_t take = 0; take < info_.enrollNum; ++take) {
    const Buffer utterance = Utterance(speaker, static_cast<int>(take));
    // With an enrollNum of 3, the takes are 0, 1 and 2, and only take 2 is marked as the end.
    utterance->isEnd = take + 1 == info_.enrollNum;
    Enroll(utterance);
  }
  return Commit(userId);
}

// A single utterance is a pair whose second buffer is null.
Host::Verdict Host::Verify(const Buffer& utterance) { return VerifyPair(utterance, nullptr); }

Host::Verdict Host::VerifyPair(const Buffer& first, const Buffer& second) {
  engine_->StartVerification();
  engine_->WritePcm({first, second});
  engine_->StopVerification();
  const Reply reply = Await(IZunEngine::ENGINE_MSG_VERIFICATION_RESULT);
  return {reply.firstArg != 0, ParseJson(reply.text)};
}

int32_t Host::Learn(const std::string& json) {
  engine_->AutoLearn(json);
  return Await(IZunEngine::ENGINE_MSG_AUTO_LEARN_RESULT).firstArg;
}

Reply Host::Delete(const std::vector<std::string>& userIds) {
  Json::Value request;
  // Set to an array up front, so that an empty `userIds` sends an empty list and not null.
  Json::Value& list = request["delete_user_info"] = Json::arrayValue;
  for (const std::string& id : userIds) list.append(id);
  engine_->DeleteUserInfo(request.toStyledString());
  return Await(IZunEngine::ENGINE_MSG_DELETE_USER_INFO_RESULT);
}

void Host::SetParameter(const std::string& json) {
  engine_->SetParameter(json);
  WaitForEngine();
}

Reply Host::Await(uint32_t msgId) { return inbox_->Take(msgId); }

std::vector<Reply> Host::TakeReplies() {
  // The engine has to finish first, or replies to work still under way would miss the marker that
  // TakeAll sends.
  WaitForEngine();
  return inbox_->TakeAll();
}

// UpdateConfig is the one call that waits its turn in every state, and "{}" changes nothing.
void Host::WaitForEngine() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Asks again without a pause until the engine accepts, or until kPatience is over.
  while (engine_->UpdateConfig("{}") != 0) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("engine is stuck");
  }
}

Json::Value Host::History() const { return ParseJson(ReadFile(Stored("zun_history_info.dat"))); }

std::optional<float> Host::Statistic(int algType, const std::string& key) const {
  const Json::Value info = ParseJson(engine_->GetParameter("zun_maintenance_info"));
  // The figure is stored as a string that is itself JSON, hence the second parse. A missing key
  // gives a null value, which is not numeric, and so nothing.
  const Json::Value figure = ParseJson(info["AlgType_" + std::to_string(algType)][key].asString());
  return figure.isNumeric() ? std::optional(figure.asFloat()) : std::nullopt;
}

}  // namespace Tonmerk::Testing
