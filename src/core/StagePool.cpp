/*
 * Runs a batch of jobs on the calling thread and a set of workers. runAll starts the threads if
 * needed, queues pointers to all jobs but the first, runs that one itself, helps drain the queue
 * and waits on done_ until unfinished_ is zero. mutex_ guards the queue, unfinished_ and
 * stopping_; threads_ and failed_ are used without it, so only one thread at a time may call into
 * the pool from outside.
 */
#include "core/StagePool.h"

#include <new>
#include <utility>
#include <system_error>

namespace {

void runGuarded(std::function<void()>& job) noexcept {
  try {
    job();
  } catch (...) {
    // Jobs report their own failures; nothing may leave a worker.
  }
}

}  // namespace

StagePool::StagePool(int workers, Spawn spawn) : wanted_(workers), spawn_(std::move(spawn)) {
  if (!spawn_) spawn_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

StagePool::~StagePool() { stopWorkers(); }

bool StagePool::start() {
  if (failed_) return false;
  if (!threads_.empty()) return true;
  try {
    threads_.reserve(static_cast<size_t>(wanted_));
    for (int i = 0; i < wanted_; ++i) {
      std::thread t = spawn_([this] { workerLoop(); });
      if (!t.joinable()) {
        failed_ = true;
        break;
      }
      threads_.push_back(std::move(t));
    }
  } catch (const std::system_error&) {
    failed_ = true;
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
  // With wanted_ at zero the loop starts nothing, which counts as failure too.
  if (threads_.empty()) failed_ = true;
  if (failed_) {
    stopWorkers();
    return false;
  }
  return true;
}

void StagePool::stopWorkers() {
  {
    // Set under the lock so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

void StagePool::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    // Points into the caller's vector, which stays valid because runAll does not return before
    // unfinished_ reaches zero.
    std::function<void()>* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    runGuarded(*job);
    lock.lock();
    if (--unfinished_ == 0) done_.notify_all();
  }
}

bool StagePool::runAll(std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return true;
  if (!start()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t queued = 0;
    try {
      for (size_t k = 1; k < jobs.size(); ++k, ++queued) queue_.push_back(&jobs[k]);
    } catch (const std::bad_alloc&) {
      // No worker can have taken one while the lock is held.
      for (; queued > 0; --queued) queue_.pop_back();
      return false;
    }
    // jobs[0] is not counted: five jobs add 4, a single job adds 0. Added before the lock opens,
    // so no worker can count down first.
    unfinished_ += static_cast<int>(jobs.size()) - 1;
  }
  wake_.notify_all();
  runGuarded(jobs[0]);
  std::unique_lock<std::mutex> lock(mutex_);
  // Help with what no worker has taken yet, then wait for the rest.
  while (!queue_.empty()) {
    std::function<void()>* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    runGuarded(*job);
    lock.lock();
    if (--unfinished_ == 0) done_.notify_all();
  }
  done_.wait(lock, [this] { return unfinished_ == 0; });
  return true;
}
