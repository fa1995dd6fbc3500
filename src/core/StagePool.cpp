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

void StagePool::runQueued(const Queued& queued, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  runGuarded(*queued.job);
  lock.lock();
  if (--queued.batch->unfinished == 0) done_.notify_all();
}

void StagePool::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    const Queued queued = queue_.front();
    queue_.pop_front();
    runQueued(queued, lock);
  }
}

bool StagePool::runAll(std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return true;
  if (!start()) return false;
  Batch batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t queued = 0;
    try {
      for (size_t k = 1; k < jobs.size(); ++k, ++queued) queue_.push_back({&jobs[k], &batch});
    } catch (const std::bad_alloc&) {
      // No worker can have taken one while the lock is held.
      for (; queued > 0; --queued) queue_.pop_back();
      return false;
    }
    batch.unfinished = static_cast<int>(jobs.size()) - 1;
  }
  wake_.notify_all();
  runGuarded(jobs[0]);
  std::unique_lock<std::mutex> lock(mutex_);
  // Run this call's jobs that no worker has taken yet, then wait for the
  // rest. Jobs of other calls are left to their own callers and the
  // workers: waiting only on its own jobs, which never wait on their
  // caller, no call can wait in a cycle.
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->batch != &batch) {
      ++it;
      continue;
    }
    const Queued queued = *it;
    queue_.erase(it);
    runQueued(queued, lock);
    it = queue_.begin();  // the queue may have changed while the job ran
  }
  done_.wait(lock, [&batch] { return batch.unfinished == 0; });
  return true;
}
