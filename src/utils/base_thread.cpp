#include "zun/base_thread.h"

#include "platform/log.h"
#include "utils/auto_lock.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Speech::Utils {
namespace {
constexpr char kLogTag[] = "BaseThread";
}  // namespace

BaseThread::~BaseThread() {
  if (started_) pthread_detach(threadId_);
  pthread_mutex_destroy(&threadMutex_);
}

bool BaseThread::Start() {
  const AutoLock lock(&threadMutex_);
  if (pthread_create(&threadId_, nullptr, RunInThread, this) != 0) {
    ZUN_LOGE("create thread failed");
    return false;
  }
  started_ = true;
  return true;
}

void BaseThread::Join() {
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
  // A worker that drops the last reference to itself gets here on its own thread.
  if (pthread_equal(threadId_, pthread_self()) != 0) {
    pthread_detach(threadId_);
  } else {
    pthread_join(threadId_, nullptr);
  }
  started_ = false;
}

}  // namespace Tonmerk::Speech::Utils
