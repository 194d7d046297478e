#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace Tonmerk::Sim {

// What a test wants to go wrong in one half of the device, and what that half has been asked to do.
// `Call` names the kinds of call; a `Result` of 0 is success. Any thread may use it.
template <typename Call, typename Result>
class FaultBoard {
 public:
  // ---- For the test ----

  void Fail(Call call, Result result) {
    Change([&] { faults_[call] = {.result = result}; });
  }
  void FailNth(Call call, int nth, Result result) {
    Change([&] { faults_[call] = {.result = result, .onlyAtCount = counts_[call] + nth}; });
  }
  void FailFrom(Call call, int nth, Result result) {
    Change([&] {
      faults_[call] = {.result = result, .onlyAtCount = counts_[call] + nth, .onwards = true};
    });
  }
  void Stall(Call call) {
    Change([&] { faults_[call].stalls = true; });
  }
  void StallNth(Call call, int nth) {
    Change([&] { faults_[call].stallsAtCount = counts_[call] + nth; });
  }
  void Spoil(double value) {
    Change([&] { spoiltValue_ = value; });
  }
  void Scale(double factor) {
    Change([&] { scoreFactor_ = factor; });
  }
  void HideSymbol(const std::string& name) {
    Change([&] { hiddenSymbols_.insert(name); });
  }

  void Heal() {
    Change([this] {
      faults_.clear();
      spoiltValue_.reset();
      scoreFactor_ = 1;
      hiddenSymbols_.clear();
    });
    // A stall that is set up straight afterwards must not catch the same calls again.
    WaitUntil([this] { return stalledCalls_ == 0; });
  }
  void Reset() {
    Heal();
    Change([this] { counts_.clear(); });
  }

  void WaitUntilStalled() {
    WaitUntil([this] { return stalledCalls_ > 0; });
  }
  void WaitUntilNoLiveObjects() {
    WaitUntil([this] { return liveObjects_ == 0; });
  }
  int Count(Call call) {
    return Read([&] { return counts_[call]; });
  }
  int LiveObjects() {
    return Read([this] { return liveObjects_; });
  }

  // ---- For the device ----

  // Counts the call and holds it while it is stalled. Answers its failure, or 0 if it may go ahead.
  Result Enter(Call call) {
    std::unique_lock lock(mutex_);
    const int count = ++counts_[call];
    const Fault fault = faults_[call];
    const auto stalls = [&] {
      return faults_[call].stalls || faults_[call].stallsAtCount == count;
    };
    if (stalls()) {
      ++stalledCalls_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !stalls(); });
      --stalledCalls_;
      changed_.notify_all();
    }
    const int first = fault.onlyAtCount.value_or(count);
    return count == first || (fault.onwards && count > first) ? fault.result : 0;
  }

  std::optional<double> SpoiltValue() {
    return Read([this] { return spoiltValue_; });
  }
  double ScoreFactor() {
    return Read([this] { return scoreFactor_; });
  }
  bool IsHidden(std::string_view symbol) {
    return Read([&] { return hiddenSymbols_.contains(symbol); });
  }
  void AddLiveObjects(int count) {
    Change([&] { liveObjects_ += count; });
  }

 private:
  struct Fault {
    Result result = 0;
    std::optional<int> onlyAtCount;
    bool onwards = false;  // And every call after that one.
    bool stalls = false;
    std::optional<int> stallsAtCount;  // Only that call stalls.
  };

  auto Read(auto read) {
    const std::scoped_lock lock(mutex_);
    return read();
  }
  void Change(auto change) {
    Read(change);
    changed_.notify_all();
  }
  void WaitUntil(auto condition) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, condition);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Call, Fault> faults_;
  std::optional<double> spoiltValue_;
  double scoreFactor_ = 1;
  std::set<std::string, std::less<>> hiddenSymbols_;
  std::map<Call, int> counts_;
  int stalledCalls_ = 0;
  int liveObjects_ = 0;
};

}  // namespace Tonmerk::Sim
