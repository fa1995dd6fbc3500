#include "jni/ApiLock.h"

#include <utility>

#include "jni/JniRefs.h"

namespace vynjni {

namespace {

// The locks this thread holds, one bit per rank.
thread_local unsigned heldRanks = 0;

// A drain runs at most this many pieces of work; what the work queues in
// turn beyond that (a host that answers every rebuild with another one)
// waits for the next outermost call instead of holding this one forever.
constexpr int kMaxDrained = 256;

bool mayWaitFor(unsigned rank) { return (heldRanks >> (rank + 1)) == 0; }

}  // namespace

size_t ApiLock::queuedForTest() {
  std::lock_guard<std::mutex> guard(mutex_);
  return queue_.size();
}

ApiCall::ApiCall(ApiLock& lock, JNIEnv* env) : lock_(lock), env_(env), kind_(Kind::Outermost) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(lock_.mutex_);
  if (lock_.owner_ == self) {
    ++lock_.depth_;
    kind_ = Kind::Nested;
    return;
  }
  if (lock_.owner_ != std::thread::id()) {
    if (!mayWaitFor(lock_.rank_)) {
      kind_ = Kind::Busy;
      return;
    }
    lock_.free_.wait(guard, [this] { return lock_.owner_ == std::thread::id(); });
  }
  lock_.owner_ = self;
  lock_.depth_ = 1;
  heldRanks |= 1u << lock_.rank_;
}

void ApiCall::defer(ApiLock::Work work) {
  std::lock_guard<std::mutex> guard(lock_.mutex_);
  lock_.queue_.push_back(std::move(work));
  if (kind_ == Kind::Busy && lock_.owner_ == std::thread::id()) {
    // The holder has gone: this call holds the lock now and runs the queue.
    lock_.owner_ = std::this_thread::get_id();
    lock_.depth_ = 1;
    heldRanks |= 1u << lock_.rank_;
    kind_ = Kind::Outermost;
  }
}

ApiCall::~ApiCall() {
  switch (kind_) {
    case Kind::Busy:
      return;
    case Kind::Nested: {
      std::lock_guard<std::mutex> guard(lock_.mutex_);
      --lock_.depth_;
      return;
    }
    case Kind::Outermost:
      drainAndLeave();
      return;
  }
}

void ApiCall::drainAndLeave() {
  // The deferred work makes JNI calls, which an exception left pending by
  // the call itself (a host exception the document API leaves for the host)
  // would make illegal: it is set aside and raised again at the end.
  jthrowable pending = nullptr;
  for (int drained = 0;; ++drained) {
    ApiLock::Work work;
    {
      std::unique_lock<std::mutex> guard(lock_.mutex_);
      if (lock_.queue_.empty() || drained == kMaxDrained) {
        lock_.owner_ = std::thread::id();
        lock_.depth_ = 0;
        heldRanks &= ~(1u << lock_.rank_);
        guard.unlock();
        lock_.free_.notify_one();
        break;
      }
      work = std::move(lock_.queue_.front());
      lock_.queue_.pop_front();
    }
    if (pending == nullptr && env_->ExceptionCheck()) {
      pending = env_->ExceptionOccurred();
      env_->ExceptionClear();
    }
    try {
      work(env_);
    } catch (...) {
      // Deferred work answers nobody; what failed is simply not done.
    }
    clearPending(env_);
  }
  if (pending != nullptr) {
    env_->Throw(pending);
    env_->DeleteLocalRef(pending);
  }
}

ApiLock& faceApiLock() {
  static ApiLock lock(0);
  return lock;
}

ApiLock& docApiLock() {
  static ApiLock lock(1);
  return lock;
}

}  // namespace vynjni
