#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small fixed set of worker threads owned by one core. The workers are
// started on first use and joined by the destructor; none is detached.
class StagePool {
 public:
  // Makes one worker thread running `body`; the default makes a std::thread.
  // It may raise (std::system_error when the system has no thread to give).
  using Spawn = std::function<std::thread(std::function<void()> body)>;

  explicit StagePool(int workers, Spawn spawn = nullptr);
  ~StagePool();
  StagePool(const StagePool&) = delete;
  StagePool& operator=(const StagePool&) = delete;

  // Starts the workers when they are not running yet. False when a thread
  // cannot be created; the ones already started are joined and the pool
  // stays unusable (the caller works alone).
  bool start();

  // Runs every job once: jobs[0] on the calling thread, the others on the
  // workers (the caller takes its own queued ones too while it waits), and
  // returns when all of them have finished. A job must not throw; one that
  // does anyway is stopped there and the exception is dropped. False, with
  // no job run, when the workers cannot be started.
  //
  // A job may call runAll itself (from the calling thread or a worker): each
  // call waits for its own jobs only, and runs those no worker has taken, so
  // a nested call finishes even when every worker is busy.
  bool runAll(std::vector<std::function<void()>>& jobs);

 private:
  // The jobs of one runAll call not finished yet.
  struct Batch {
    int unfinished = 0;
  };
  struct Queued {
    std::function<void()>* job;
    Batch* batch;
  };

  void workerLoop();
  void stopWorkers();
  // Runs one queued job with the lock released; lock held on entry and
  // on return.
  void runQueued(const Queued& queued, std::unique_lock<std::mutex>& lock);

  const int wanted_;
  Spawn spawn_;
  bool failed_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
};
