// The language of hostile_host_fuzzer's inputs. The first line chooses the device, and each further
// line is a call: a letter, a space and an argument. Any bytes are a script.
//
//   2+      kDeployments[2]. '+': voice 'a' is enrolled already. '*': every option is on.
//           '=': the trained models, which tell voices apart but take several times as long
//   i       Init
//   s       StartVerification
//   w a5!e  WritePcm of voice 'a', take 5, with an SNR that is not a number and echo cancellation
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/deployment.h"
#include "support/voices.h"

namespace Tonmerk::Testing::Script {

// Few enough for all to wait in the queue of an engine that is not initialised.
inline constexpr size_t kMaxLines = 48;
inline constexpr char kUserIdMark = '@';  // In an argument: the id that was committed last.

inline std::vector<std::string> Split(std::string_view text, char separator, size_t maxParts) {
  std::vector<std::string> parts;
  while (!text.empty() && parts.size() < maxParts) {
    const size_t end = std::min(text.find(separator), text.size());
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

struct Setup {
  explicit Setup(const std::string& firstLine)
      : deployment(static_cast<uint8_t>(firstLine.c_str()[0] - '0') % std::size(kDeployments)),
        enrolled(firstLine.find('+') != firstLine.npos),
        everyOption(firstLine.find('*') != firstLine.npos),
        trained(firstLine.find('=') != firstLine.npos) {}

  size_t deployment;
  bool enrolled;
  bool everyOption;
  bool trained;
};

// ---- Buffers: a letter for the sound, a digit for the take, and letters for the other fields ----

// The speakers of support/voices.h that 'a', 'b' and 'c' stand for.
inline constexpr int kVoices[] = {2, 3, 5};
inline bool IsVoice(char sound) { return sound >= 'a' && sound <= 'c'; }

inline std::vector<int16_t> Samples(char sound, int take, bool hurried) {
  constexpr size_t kHurriedLength = 3200;
  if (IsVoice(sound)) {
    const int voice = kVoices[sound - 'a'];
    return hurried ? Speak(voice, 0, take, kHurriedLength) : Speak(voice, 0, take);
  }

  constexpr size_t kLengths[] = {4000, 1, 2, 399, 400, 401, 560, 1024, 2000, 8000};
  std::vector<int16_t> samples(sound != 'M' ? kLengths[take] : take == 9 ? 320000 : 320001);
  std::minstd_rand random(take + 1);
  const std::vector<int16_t> speech = Speak(kVoices[2], 0, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (sound == 'f') samples[i] = i / 20 % 2 == 0 ? INT16_MAX : INT16_MIN;  // Full scale
    if (sound == 'k') samples[i] = INT16_MIN;                                // Constant
    if (sound == 'r') samples[i] = static_cast<int16_t>(random());           // Noise
    if (sound == 'p') samples[i] = i == samples.size() / 2 ? INT16_MAX : 0;  // A click
    if (sound == 'v') samples[i] = speech[speech.size() / 3 + i];            // A scrap of speech
  }
  return samples;  // Silence for any other letter.
}

inline void SetField(Zun::ZunPcmBuffer& buffer, char letter) {
  using Limits = std::numeric_limits<float>;
  // clang-format off
  switch (letter) {
    case 'n': buffer.pcm = nullptr; break;
    case '0': buffer.sampleCount = 0; break;
    case 'U': buffer.sampleCount = UINT32_MAX; break;
    case 't': buffer.textType = Zun::TEXT_TYPE_TI; break;
    case 'T': buffer.textType = static_cast<Zun::TextType>(-7); break;
    case 'o': buffer.text = "Other"; break;
    case 'd': buffer.text = "Default"; break;
    case 'x': buffer.text = ""; break;
    case '/': buffer.text = "../../../../../../x"; break;
    case '!': buffer.snr = Limits::quiet_NaN(); break;
    case '>': buffer.snr = Limits::infinity(); break;
    case '<': buffer.snr = -Limits::infinity(); break;
    case '?': buffer.energy = Limits::quiet_NaN(); break;
    case '^': buffer.energy = Limits::max(); break;
    case '_': buffer.energy = -Limits::infinity(); break;
    case 'e': buffer.aecFlag = true; break;
    case 'q': buffer.lowVolume = true; break;
    case 'c': buffer.bindFastCpus = true; break;
    case '$': buffer.isEnd = true; break;
    case 'f': buffer.filterCfg = {true}; break;
    case 'F': buffer.filterCfg = {true, Limits::quiet_NaN(), 0.0F}; break;
    case 'G': buffer.filterCfg = {true, -Limits::max(), Limits::denorm_min()}; break;
    default: break;
  }
  // clang-format on
}

// Null for a word that lacks a take.
inline Buffer MakeBuffer(std::string_view word, bool hurried) {
  if (word.size() < 2) return nullptr;
  static std::map<std::tuple<char, int, bool>, Buffer> sounds;
  constexpr std::string_view kSounds = "abcMfkrpv";
  const char sound = kSounds.find(word[0]) != kSounds.npos ? word[0] : 'z';
  const int take = static_cast<uint8_t>(word[1] - '0') % 10;
  Buffer& plain = sounds[{sound, take, hurried}];
  if (!plain) plain = Utterance(Samples(sound, take, hurried));

  auto buffer = std::make_shared<Zun::ZunPcmBuffer>(*plain);
  for (const char letter : word.substr(2)) SetField(*buffer, letter);
  return buffer;
}

// ---- Well-formed lines, which mutating bytes would take too long to find ----

class LineMaker {
 public:
  explicit LineMaker(unsigned seed) : random_(seed) {}

  size_t Below(size_t limit) { return random_() % limit; }

  std::string FirstLine() {
    return std::to_string(Below(10)) + (Below(4) > 0 ? "+" : "") + (Below(6) == 0 ? "*" : "") +
           (Below(6) == 0 ? "=" : "");
  }

  // Each capital letter after a '%' is replaced with one of its kind.
  std::string Line() { return Expand(Pick(kLines)); }

 private:
  static constexpr std::string_view kLines[] = {
      "i",
      "r",
      "x",
      "s",
      "t",
      "h",
      "g",
      "w %B",
      "w %B %B",
      "w %B %B %B",
      "e %B",
      "e %B %B",
      "c %N",
      "p {%K: %V}",
      "p {%K: %V, %K: %V}",
      "p %V",
      "l %L",
      "L %L",
      "l %V",
      "d %V",
      "u %V",
      R"(d {"delete_user_info": [%V, "%N"]})",
      R"(d {"delete_user_info": %V})",
      R"(u {"EnrollNum": %V, "WakeupPhrase": "%N", "ZunTextPhrase": %V})",
      R"(u {"EnrollNum": 1, "WakeupPhrase": "%N", "ZunTextPhrase": "any"})",
      R"(D {"WakeupPhraseDirMap": [{"Text": "TuvoTuvo", "Directory": "%N"}, {"Text": "%N", "Directory": %V}]})",
      "D %V",
      "A %N",
      "W %N",
      "N 1",
      "N 2",
      "N 6",
      "R",
      "E"};
  static constexpr std::string_view kLearnings[] = {
      R"({"set_is_high_pcm_confidence": %V})",
      R"({"set_relearn": 1, "set_encrypt": %V, "set_reenroll_wakeup_phrase": ["%N", %V]})",
      R"({"set_relearn": %V, "set_reenroll_wakeup_phrase": %V})"};
  static constexpr std::string_view kKeys[] = {
      R"("set_bypass")",      R"("set_reenroll")",         R"("set_wakeup_finish_result")",
      R"("set_sensibility")", R"("proc_nnet_model")",      R"("set_reenroll_state_flag")",
      R"("set_aec_flag")",    R"("set_reenroll_user_id")", R"("set_reenroll_new_user_flag")"};
  static constexpr std::string_view kValues[] = {
      "true",       "false", "null", "0",       "1",       "2",  "3",    "-1", "2147483647",
      "4294967296", "1e300", "0.5",  R"("%N")", R"("%N")", "[]", "[%V]", "{}", "{%K: %V}"};
  static constexpr std::string_view kNames[] = {"@",
                                                "@",
                                                "TuvoTuvo",
                                                "TuvoTuvo",
                                                "Other",
                                                "Default",
                                                "ann",
                                                "td1",
                                                "td2",
                                                "",
                                                ".",
                                                "..",
                                                "/",
                                                "../../../../../../x",
                                                "%N/%N",
                                                "%N#%N",
                                                "%N%N",
                                                "\\u0000",
                                                "\xff",
                                                "enroll_model.pb",
                                                "seventeen_letters"};

  std::string_view Pick(std::span<const std::string_view> from) { return from[Below(from.size())]; }
  char PickLetter(std::string_view from) { return from[Below(from.size())]; }

  std::string Word() {
    std::string word = {PickLetter("aaabczfkrpvvM"), PickLetter("0123456789")};
    while (Below(2) == 0) word += PickLetter("n0UtttToodx/!><?^_eeqc$fFG");
    return word;
  }

  std::string Expand(std::string_view pattern) {
    std::string text;
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char kind = pattern[i] == '%' ? pattern[++i] : '\0';
      if (kind == '\0') text += pattern[i];
      if (kind == 'B') text += Word();
      if (kind == 'K') text += Pick(kKeys);
      if (kind == 'L') text += Expand(Pick(kLearnings));
      if (kind == 'N') text += Expand(Pick(kNames));
      if (kind == 'V') text += Expand(Pick(kValues));
    }
    return text;
  }

  std::mt19937 random_;
};

}  // namespace Tonmerk::Testing::Script
