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
  // workers (the caller takes queued ones too while it waits), and returns
  // when all have finished. A job must not throw; one that does anyway is
  // stopped there and the exception is dropped. False, with no job run,
  // when the workers cannot be started.
  bool runAll(std::vector<std::function<void()>>& jobs);

 private:
  void workerLoop();
  void stopWorkers();

  const int wanted_;
  Spawn spawn_;
  bool failed_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>*> queue_;
  int unfinished_ = 0;
  bool stopping_ = false;
};
