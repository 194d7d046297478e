// The conversation with the engine: each request, in the order the engine wants it, and its reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zun/engine.h>
#include <zun/key_store.h>

#include "host/engine_log.h"
#include "host/wav_file.h"

namespace Json {
class Value;
}

namespace Example {

inline constexpr char kConfigFileName[] = "zun_domainDict_03.dat";

enum class Scorer { kGmm, kXvector, kFused, kRvector, kMultiSpeaker };

struct Settings {
  std::string modelDir;
  std::string dataDir;  // Must exist.
  std::string phrase = "TuvoTuvo";
  uint32_t takes = 3;       // Of an enrolment.
  int32_t sensibility = 2;  // 1 is strict, 3 lenient.
  // The multi-speaker scorer only scores. Its best user is accepted above this.
  std::optional<double> threshold;
  std::shared_ptr<Tonmerk::Speech::Utils::IVeskListener> keyStore;
  // Where the engine's log can be read. Without it, only the replies and the figures of the engine
  // tell a verification that got no score.
  const EngineLog* log = nullptr;
};

struct Score {
  std::string model;  // A scorer, or one of the multi-speaker scorer's users.
  double value = 0.0;
  double threshold = 0.0;
};

struct Verdict {
  bool accepted = false;
  std::string user;  // Who spoke, if the scorer knows several users.
  // The r-vector scorer reports only its best user's, and only where it rejects.
  std::vector<Score> scores;
  // Why the engine produced no score, which is a failure and not a verdict; empty when it scored.
  std::string noScore;
  // The fused scorer decides with one of its two when the other gets no score, and the
  // multi-speaker scorer without a user whose model it cannot read. This says which is out, and
  // why.
  std::string scorerOut;
};

// A running engine. Every operation waits for the engine's reply, and throws std::runtime_error
// with a line fit for the user when it fails. For one thread at a time.
class Host {
 public:
  explicit Host(Settings settings);

  // Takes `Settings::takes` utterances, and answers the new user's id: `name` for the multi-speaker
  // scorer, one of its own choice for the r-vector scorer, and "" for the others.
  std::string Enroll(const std::vector<Utterance>& takes, const std::string& name);

  // An utterance that the engine says it did not score is rejected, and `Verdict::noScore` says
  // why. Where the engine says nothing certain, its verdict stands.
  Verdict Verify(const Utterance& utterance);

  // Offers the last verified utterance for learning. The engine decides whether to use it.
  // `confident`: the host has reasons of its own to believe that the owner spoke. False where the
  // engine has no learner.
  bool Learn(bool confident);
  // Why the engine does not learn, as its configuration says; "" where it may.
  const std::string& NoLearning() const { return noLearning_; }

  void Delete(const std::string& user);

  Scorer GetScorer() const { return scorer_; }

 private:
  struct Said;
  void AnnouncePhrase(const Json::Value& config);
  std::string LogSince(size_t mark) const;
  std::string NoScore(const std::string& cause) const;
  static std::vector<Score> RvectorScores(const Said& said);
  Verdict MultiSpeakerVerdict(const Json::Value& details, bool accepted, const Said& said) const;
  Verdict RvectorVerdict(const Json::Value& details, bool accepted, const Said& said) const;
  std::string KnownCause(const Said& said, bool gmm, bool both) const;
  std::string Cause(const Said& said, bool gmm, bool both = false) const;
  std::string InitFailure(const Said& said, const Json::Value& config) const;
  // Reads what the engine said at Init.
  void NoteLeavesWithoutAModel(const std::string& log);
  Tonmerk::Speech::Utils::Message NextReply() { return *replies_->ReceiveMsg(); }

  const Settings settings_;
  const std::shared_ptr<Tonmerk::Speech::Utils::MessageQueue> replies_;
  Tonmerk::Zun::ZunEngine engine_;
  Scorer scorer_ = Scorer::kGmm;
  bool inTa_ = false;  // Whether the models are kept in the trusted application.
  // The fused scorer's rule for when the GMM gives its opinion on what the x-vector rejected.
  struct SecondOpinion {
    bool always = false;
    float snr = 0.0F;
    float energy = 0.0F;
    int strategy = 0;  // 0: the utterance must reach both; any other value: either.
    bool IsDue(const Tonmerk::Zun::ZunPcmBuffer& utterance, bool xvectorAccepted) const;
  };
  SecondOpinion secondOpinion_;
  // The models that Init does not wait for, as the configuration names them, for messages.
  std::string ubm_;
  std::string network_;
  // Whether the GMM or the x-vector loaded no enrolled model at Init: it has nobody to score
  // against, and its figures stay those of an earlier attempt.
  bool gmmUnenrolled_ = false;
  bool xvectorUnenrolled_ = false;
  std::string noLearning_;
  std::string unreadModel_;  // The first that the engine could not read at Init; "" for none.
};

}  // namespace Example
