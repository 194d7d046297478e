// Makes each allocation on the engine's thread, and each start of a thread, fail in turn. A program
// of its own, since it replaces operator new and pthread_create.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include <gtest/gtest.h>

#include "support/host.h"

namespace {

// The call that brings one of these to zero fails.
std::atomic<int> allocationsLeft = 0;
std::atomic<int> threadsLeft = 0;
// Every allocation of this size fails, on any thread.
std::atomic<size_t> failingSize = SIZE_MAX;

bool OnEngineThread() {
  char name[16] = {};
  prctl(PR_GET_NAME, name);
  return std::string_view(name) == "ZunEngineThread";
}

}  // namespace

// Visible, so that libzun.so calls them too.
[[gnu::noinline]] ZUN_EXPORT void* operator new(size_t size) {
  if (allocationsLeft > 0 && OnEngineThread() && --allocationsLeft == 0) throw std::bad_alloc();
  if (size == failingSize) throw std::bad_alloc();
  return std::malloc(size);
}
[[gnu::noinline]] ZUN_EXPORT void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] ZUN_EXPORT void operator delete(void* block, size_t) noexcept {
  std::free(block);
}

ZUN_EXPORT int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*run)(void*), void* argument) noexcept {
  static const auto create =
      reinterpret_cast<decltype(&pthread_create)>(dlsym(RTLD_NEXT, "pthread_create"));
  if (threadsLeft > 0 && --threadsLeft == 0) return EAGAIN;
  return create(thread, attributes, run, argument);
}

namespace Tonmerk::Testing {
namespace {

// The replies to `request` when its `nth` allocation fails; nothing once it makes fewer.
template <typename Request>
std::optional<std::vector<Reply>> RepliesWithFailure(Host& host, int nth, Request request) {
  host.TakeReplies();
  allocationsLeft = nth;
  request();
  std::vector<Reply> replies = host.TakeReplies();
  if (allocationsLeft.exchange(0) > 0) return std::nullopt;
  return replies;
}

TEST(OutOfMemoryTest, AVerificationIsRejectedAndTheNextOneWorks) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(2).firstArg, 0);
  const Buffer impostor = Utterance(4, 0);
  host.Engine().StartVerification();

  int nth = 0;
  int unanswered = 0;
  while (const auto replies =
             RepliesWithFailure(host, ++nth, [&] { host.Engine().WritePcm({impostor}); })) {
    unanswered += replies->empty();
    for (const Reply& reply : *replies) EXPECT_EQ(reply.firstArg, 0) << nth;
  }
  EXPECT_GT(nth, 20);
  EXPECT_LE(unanswered, 2);  // The reply itself, and its place in the queue.
  EXPECT_TRUE(host.Verify(Utterance(2, 5)).accepted);
}

TEST(OutOfMemoryTest, ACommitsReplyTellsWhoPasses) {
  const Buffer voices[] = {Utterance(2, 0), Utterance(4, 0)};
  Host host;
  host.Info().enrollNum = 1;
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(2).firstArg, 0);

  int enrolled = 0;
  for (int nth = 1;; ++nth) {
    ASSERT_EQ(host.Enroll(voices[1 - enrolled]), 0);
    const auto replies = RepliesWithFailure(host, nth, [&] { host.Engine().CommitModel(""); });
    if (!replies) break;
    // Only a reply that cannot be allocated is missing, and the commit is done by then.
    if (replies->empty() || replies->front().firstArg == 0) enrolled = 1 - enrolled;
    ASSERT_TRUE(host.Verify(voices[enrolled]).accepted) << nth;
  }
}

TEST(OutOfMemoryTest, ARegistryThatCannotBeParsedForNowIsNotTakenForAnEmptyOne) {
  // Only the parser's copy of this string has its length.
  const std::string value(12345, 'x');
  Host host(kRvectorScorer);
  WriteFile(host.Stored("zun_models_info.json"), R"({"Other": ")" + value + R"("})");
  failingSize = value.size() + 1;
  EXPECT_NE(host.Init(), 0);
  failingSize = SIZE_MAX;
  EXPECT_EQ(host.Restart(), 0);
}

TEST(OutOfMemoryTest, LocalEmbeddingScoresNeedNoTrustedApplicationRequest) {
  // The size of the trusted application's x-vector score request, PLDA block and all.
  constexpr size_t kTaScoreRequestSize = 634080;
  for (const Scorer scorer : {kXvectorPldaScorer, kXvectorCosineScorer, kFusedScorer}) {
    Host host(scorer);
    failingSize = kTaScoreRequestSize;
    EXPECT_EQ(host.Init(), 0) << scorer.name;
    EXPECT_EQ(host.EnrollSpeaker(2).firstArg, 0) << scorer.name;
    EXPECT_TRUE(host.Verify(Utterance(2, 5)).accepted) << scorer.name;
    EXPECT_FALSE(host.Verify(Utterance(4, 5)).accepted) << scorer.name;
    failingSize = SIZE_MAX;
  }
}

TEST(OutOfMemoryTest, AConfigurationUpdateThatRunsOutOfMemoryFails) {
  Host host(kRvectorScorer);
  host.Info().textDirMap = R"({"WakeupPhraseDirMap": [
      {"Text": "TuvoTuvo", "Directory": "td1"}, {"Text": "Second", "Directory": "td2"}]})";
  ASSERT_EQ(host.Init(), 0);
  const Buffer take = Utterance(2, 0);
  take->text = "Second";
  int nth = 0;
  for (int32_t answer = -1; answer != 0;) {
    allocationsLeft = ++nth;
    answer = host.Engine().UpdateConfig(R"({"EnrollNum": 3, "WakeupPhrase": "Second"})");
    if (allocationsLeft.exchange(0) > 0) {
      ASSERT_EQ(answer, 0);
    }
  }
  // An update that answers 0 has left the phrase ready.
  EXPECT_EQ(host.Enroll(take), 0) << nth;
  EXPECT_GT(nth, 20);
}

TEST(OutOfMemoryTest, AnInitThatSucceedsHasAThreadToAnswerWith) {
  Host host;
  int failures = 0;
  for (int nth = 1;; ++nth) {
    threadsLeft = nth;
    const bool initialised = host.Restart() == 0;
    if (threadsLeft.exchange(0) > 0) break;
    failures += !initialised;
    if (initialised) {
      EXPECT_EQ(host.Engine().UpdateConfig("{}"), 0) << nth;
    }
  }
  EXPECT_EQ(failures, 3) << "the engine's thread, and the two that end a lowered threshold";
}

}  // namespace
}  // namespace Tonmerk::Testing
