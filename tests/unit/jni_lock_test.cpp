// The per-API lock of the natives: turns across threads, re-entry on the
// holding thread, deferred work run in order when the outermost call ends,
// and the rank rule that keeps two APIs' threads from waiting on each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jni/ApiLock.h"

namespace {

// Just enough of an environment for the drain: no exception is ever pending.
jboolean JNICALL noException(JNIEnv*) { return JNI_FALSE; }

// The table and the environment are function-local statics, built once on first use, so each
// thread in these tests gets the same pointer. Slots other than ExceptionCheck stay null, so work
// run by the drain must not call any other JNI function through it.
JNIEnv* fakeEnv() {
  static JNINativeInterface_ table = [] {
    JNINativeInterface_ t;
    std::memset(&t, 0, sizeof t);
    t.ExceptionCheck = noException;
    return t;
  }();
  static JNIEnv env{&table};
  return &env;
}

using vynjni::ApiCall;
using vynjni::ApiLock;

TEST(JniApiLock, NestedCallsDeferTheirWorkToTheEndOfTheOutermostInOrder) {
  ApiLock lock(0);
  std::vector<std::string> log;
  {
    ApiCall outer(lock, fakeEnv());
    EXPECT_EQ(ApiCall::Kind::Outermost, outer.kind());
    {
      // This call ends before the outer one, yet its work stays queued on the lock until the outer
      // call is destroyed.
      ApiCall nested(lock, fakeEnv());
      EXPECT_TRUE(nested.nested());
      nested.defer([&](JNIEnv*) {
        log.push_back("first");
        // Work that calls in again is nested too; its work runs in this drain.
        ApiCall again(lock, fakeEnv());
        EXPECT_TRUE(again.nested());
        // By now "second" is already queued, so this lands behind it: the queue goes from first,
        // second to second, third.
        again.defer([&](JNIEnv*) { log.push_back("third"); });
      });
      {
        ApiCall deeper(lock, fakeEnv());
        EXPECT_TRUE(deeper.nested());
        deeper.defer([&](JNIEnv*) { log.push_back("second"); });
      }
    }
    // Logged while the outer call is still alive, so it comes ahead of the deferred entries.
    log.push_back("outer body ends");
  }
  EXPECT_EQ((std::vector<std::string>{"outer body ends", "first", "second", "third"}), log);
  EXPECT_EQ(0u, lock.queuedForTest());
  // The lock is free again: a new call is outermost.
  ApiCall next(lock, fakeEnv());
  EXPECT_EQ(ApiCall::Kind::Outermost, next.kind());
}

TEST(JniApiLock, WorkThatThrowsIsDroppedAndTheRestStillRuns) {
  ApiLock lock(0);
  int ran = 0;
  {
    ApiCall outer(lock, fakeEnv());
    ApiCall nested(lock, fakeEnv());
    // Queued ahead of the counter, so ran reaches 1 only if the drain carries on past the
    // exception.
    nested.defer([](JNIEnv*) { throw std::runtime_error("host gone"); });
    nested.defer([&](JNIEnv*) { ++ran; });
  }
  EXPECT_EQ(1, ran);
}

TEST(JniApiLock, OtherThreadsWaitTheirTurn) {
  ApiLock lock(0);
  std::atomic<bool> holderDone{false};
  std::atomic<bool> waiterSawHolderDone{false};
  std::atomic<bool> waiterStarted{false};
  // Declared outside the block because it can only be joined after the holder is gone; a join
  // inside would wait forever.
  std::thread waiter;
  {
    ApiCall holder(lock, fakeEnv());
    waiter = std::thread([&] {
      waiterStarted = true;
      ApiCall call(lock, fakeEnv());
      EXPECT_EQ(ApiCall::Kind::Outermost, call.kind());
      waiterSawHolderDone = holderDone.load();
    });
    while (!waiterStarted) std::this_thread::yield();
    // The started flag is set before the waiter reaches the lock, so this gives it time to block
    // there. A slower waiter still sees holderDone set, so the test does not fail on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holderDone = true;
  }
  waiter.join();
  EXPECT_TRUE(waiterSawHolderDone);
}

TEST(JniApiLock, AThreadHoldingAHigherRankDoesNotWaitForALowerOne) {
  ApiLock face(0);
  ApiLock doc(1);
  std::atomic<bool> faceHeld{false};
  std::atomic<bool> release{false};
  std::thread::id ranOn;
  std::thread holder([&] {
    ApiCall call(face, fakeEnv());
    faceHeld = true;
    while (!release) std::this_thread::yield();
  });
  while (!faceHeld) std::this_thread::yield();
  {
    ApiCall inDoc(doc, fakeEnv());
    // The holder lets go only once release is set further down, so waiting here would hang the
    // test.
    ApiCall intoFace(face, fakeEnv());
    ASSERT_TRUE(intoFace.busy());
    EXPECT_TRUE(intoFace.inside());
    intoFace.defer([&](JNIEnv*) { ranOn = std::this_thread::get_id(); });
  }
  // Read before the join, since a joined thread no longer reports its id.
  const std::thread::id holderId = holder.get_id();
  release = true;
  holder.join();
  // The face lock's holder ran the work before it let go.
  EXPECT_EQ(holderId, ranOn);
  EXPECT_EQ(0u, face.queuedForTest());

  // In the other order a thread may wait: face then document.
  std::atomic<bool> docHeld{false};
  std::atomic<bool> letGo{false};
  std::thread docHolder([&] {
    ApiCall call(doc, fakeEnv());
    docHeld = true;
    while (!letGo) std::this_thread::yield();
  });
  while (!docHeld) std::this_thread::yield();
  // The main thread will be blocked taking the document lock, so a separate thread has to free it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    letGo = true;
  });
  {
    ApiCall inFace(face, fakeEnv());
    ApiCall intoDoc(doc, fakeEnv());
    EXPECT_EQ(ApiCall::Kind::Outermost, intoDoc.kind());
    EXPECT_TRUE(letGo.load());
  }
  docHolder.join();
  releaser.join();
}

TEST(JniApiLock, ABusyCallWhoseHolderLeftRunsItsWorkItself) {
  ApiLock face(0);
  ApiLock doc(1);
  std::atomic<bool> faceHeld{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  std::thread holder([&] {
    {
      ApiCall call(face, fakeEnv());
      faceHeld = true;
      while (!release) std::this_thread::yield();
    }
    // Set after the inner block, so seeing it means the face lock has been released.
    left = true;
  });
  while (!faceHeld) std::this_thread::yield();
  std::thread::id ranOn;
  {
    ApiCall inDoc(doc, fakeEnv());
    ApiCall intoFace(face, fakeEnv());
    ASSERT_TRUE(intoFace.busy());
    release = true;
    while (!left) std::this_thread::yield();
    intoFace.defer([&](JNIEnv*) { ranOn = std::this_thread::get_id(); });
    // The call was busy at first; with the holder gone, deferring made it the outermost call, so
    // its work does not sit waiting for someone else.
    EXPECT_EQ(ApiCall::Kind::Outermost, intoFace.kind());
  }
  holder.join();
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST(JniApiLock, EndlessRequeueingStopsAndWaitsForTheNextCall) {
  ApiLock lock(0);
  int runs = 0;
  std::function<void(JNIEnv*)> again = [&](JNIEnv* env) {
    ++runs;
    // Runs inside a drain on the holding thread, so it nests and adds one new item per run.
    ApiCall call(lock, env);
    call.defer(again);
  };
  {
    ApiCall outer(lock, fakeEnv());
    ApiCall nested(lock, fakeEnv());
    nested.defer(again);
  }
  // A single drain stops after 256 items; the last one run has queued its successor, which leaves
  // one.
  EXPECT_EQ(256, runs);
  EXPECT_EQ(1u, lock.queuedForTest());
  { ApiCall next(lock, fakeEnv()); }
  // The empty call drains the leftover item and its successors up to the same limit: 256 + 256 =
  // 512.
  EXPECT_EQ(512, runs);
}

}  // namespace
