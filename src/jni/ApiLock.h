#pragma once
// One lock per host API (the face natives, the document natives). It
// serialises the API's natives across threads, and the thread that holds
// it may enter again: a native called from inside one of the API's own
// callbacks (a delegate method, the image hand-off of the best frame) runs
// on the thread that is in the middle of a frame.
//
// Work that must not happen under a call in progress (anything that frees
// or replaces what the call uses) is deferred: queued on the lock and run
// on the holding thread when its outermost native returns, in the order it
// was queued, before the lock is let go.
//
// Locks are ranked. A thread may wait only for a lock ranked above every
// lock it already holds (face, then document); for a lower-ranked lock that
// another thread holds it does not wait but gets busy(), so that two
// threads each inside a callback of one API calling into the other cannot
// wait for each other.
#include <jni.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vynjni {

class ApiLock {
 public:
  // Runs on the holding thread, with its environment.
  using Work = std::function<void(JNIEnv*)>;

  // rank: 0 for the face API, 1 for the document API (at most 31).
  explicit ApiLock(unsigned rank) : rank_(rank) {}
  ApiLock(const ApiLock&) = delete;
  ApiLock& operator=(const ApiLock&) = delete;

  // Deferred work still queued; a test hook, no lock taken.
  size_t queuedForTest();

 private:
  friend class ApiCall;

  unsigned rank_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;  // default id: nobody
  int depth_ = 0;
  std::deque<Work> queue_;
};

// One native's hold on its API's lock, for the native's whole body.
class ApiCall {
 public:
  enum class Kind {
    Outermost,  // this call took the lock
    Nested,     // this thread already held it: a native called from a callback
    Busy,       // another thread holds it and this one may not wait (see ApiLock)
  };

  ApiCall(ApiLock& lock, JNIEnv* env);
  // The outermost call runs the deferred work, then lets the lock go.
  ~ApiCall();
  ApiCall(const ApiCall&) = delete;
  ApiCall& operator=(const ApiCall&) = delete;

  Kind kind() const { return kind_; }
  bool nested() const { return kind_ == Kind::Nested; }
  bool busy() const { return kind_ == Kind::Busy; }
  // Nested or busy: the API is in the middle of a call.
  bool inside() const { return kind_ != Kind::Outermost; }

  // Queues work for the end of the outermost call (nested or busy calls
  // only; an outermost call does its work itself). A busy call whose holder
  // let go meanwhile takes the lock and runs the work when it ends.
  void defer(ApiLock::Work work);

 private:
  void drainAndLeave();

  ApiLock& lock_;
  JNIEnv* env_;
  Kind kind_;
};

// The two locks of the library.
ApiLock& faceApiLock();
ApiLock& docApiLock();

}  // namespace vynjni
