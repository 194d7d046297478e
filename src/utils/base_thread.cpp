#include "zun/base_thread.h"

#include <mutex>
#include <set>

#include "platform/log.h"
#include "utils/auto_lock.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Speech::Utils {
namespace {
constexpr char kLogTag[] = "BaseThread";

// The objects whose thread runs in this process. A child that fork() makes has only the thread
// that forked, so it has none of those that its parent started, and must neither join nor detach
// them: what it knows of them belongs to threads that it does not have.
struct Running {
  std::mutex mutex;
  std::set<const BaseThread*> threads;
  // Those whose thread ran in a parent when fork() made this process, until they let go of it.
  std::set<const BaseThread*> inherited;
};

void LockRunning();
void UnlockRunning();
void ForgetRunning();

// Never destroyed: a thread may end while the process exits.
Running& RunningThreads() {
  static auto* const running = [] {
    auto* const made = new Running;
    // No other thread holds the set while a fork copies it.
    pthread_atfork(LockRunning, UnlockRunning, ForgetRunning);
    return made;
  }();
  return *running;
}

void LockRunning() { RunningThreads().mutex.lock(); }
void UnlockRunning() { RunningThreads().mutex.unlock(); }
void ForgetRunning() {
  Running& running = RunningThreads();
  running.inherited.merge(running.threads);
  running.threads.clear();
  UnlockRunning();
}

void AddRunning(const BaseThread* thread) {
  Running& running = RunningThreads();
  const std::scoped_lock lock(running.mutex);
  running.threads.insert(thread);
}

// Whether the thread of `thread` ran in this process.
bool RemoveRunning(const BaseThread* thread) {
  Running& running = RunningThreads();
  const std::scoped_lock lock(running.mutex);
  return running.threads.erase(thread) != 0;
}

bool RemoveInherited(const BaseThread* thread) {
  Running& running = RunningThreads();
  const std::scoped_lock lock(running.mutex);
  return running.inherited.erase(thread) != 0;
}

}  // namespace

BaseThread::~BaseThread() {
  ForgetParentsThread();
  if (started_ && RemoveRunning(this)) pthread_detach(threadId_);
  pthread_mutex_destroy(&threadMutex_);
}

bool BaseThread::Start() {
  const AutoLock lock(&threadMutex_);
  // Recorded before the thread exists: one that started without it would never be joined, and
  // would go on running on this object once it has been destroyed.
  if (!RunGuarded("Start", [this] { AddRunning(this); })) return false;
  if (pthread_create(&threadId_, nullptr, RunInThread, this) != 0) {
    RemoveRunning(this);
    ZUN_LOGE("create thread failed");
    return false;
  }
  started_ = true;
  return true;
}

void BaseThread::Join() {
  ForgetParentsThread();
  const AutoLock lock(&threadMutex_);
  JoinLocked();
}

uint32_t BaseThread::Gettid() const { return static_cast<uint32_t>(threadId_); }

void* BaseThread::RunInThread(void* self) {
  RunGuarded("Thread", [self] { static_cast<BaseThread*>(self)->Run(); });
  return nullptr;
}

void BaseThread::JoinLocked() {
  if (!started_) return;
  started_ = false;
  if (!RemoveRunning(this)) return;
  // A worker that drops the last reference to itself gets here on its own thread.
  if (pthread_equal(threadId_, pthread_self()) != 0) {
    pthread_detach(threadId_);
  } else {
    pthread_join(threadId_, nullptr);
  }
}

bool BaseThread::ForgetParentsThread() {
  if (!RemoveInherited(this)) return false;
  started_ = false;
  threadMutex_ = PTHREAD_MUTEX_INITIALIZER;
  return true;
}

}  // namespace Tonmerk::Speech::Utils
