// Internal: the threads that run handlers.
//
// Starts min_threads at once and one more whenever a job is queued while no thread is free,
// up to max_threads; threads above min_threads end after a while without work. Threads are
// detached and keep the pool alive through a shared_ptr, so a job that never returns only
// leaks its own thread: nobody ever joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace crv::http {

class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  static std::shared_ptr<WorkerPool> Create(size_t min_threads, size_t max_threads,
                                            std::chrono::milliseconds idle_exit = std::chrono::seconds(30));

  // Queues a job. Never blocks.
  void Submit(std::function<void()> job);

  // Lets every thread end once the queue is empty. Does not wait.
  void Stop();

  // Threads alive now (for tests).
  size_t threads() const;

 private:
  WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_exit);
  void SpawnLocked();
  void Loop();

  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t free_ = 0;  // threads not running a job
  bool stopping_ = false;
};

}  // namespace crv::http
