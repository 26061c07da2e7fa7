// Internal: the threads that run handlers.
//
// Starts min_threads at once and one more whenever a job is queued while no thread is free,
// up to max_threads; threads above min_threads end after a while without work. Threads are
// detached and keep the pool alive through a shared_ptr, so a job that never returns only
// leaks its own thread: nobody ever joins it.
//
// A job that waits for its client (a request body still arriving) says so with a
// BlockedOnClient scope: while it waits, its thread does not count against max_threads, so
// clients that send slowly, or not at all, cannot hold every thread and stall the requests
// of everyone else. Such waits are bounded by the server's time limits, and the server lets
// only a few requests at once stream their bodies this way (ServerOptions::max_body_streams).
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
  static std::shared_ptr<WorkerPool> Create(
      size_t min_threads, size_t max_threads,
      std::chrono::milliseconds idle_exit = std::chrono::seconds(30));

  // Queues a job. Never blocks.
  void Submit(std::function<void()> job);

  // Lets every thread end once the queue is empty. Does not wait.
  void Stop();

  // Threads alive now (for tests).
  size_t threads() const;

  // Marks the calling job as waiting for its client for the scope's lifetime.
  class BlockedOnClient {
   public:
    explicit BlockedOnClient(WorkerPool& pool);
    ~BlockedOnClient();
    BlockedOnClient(const BlockedOnClient&) = delete;
    BlockedOnClient& operator=(const BlockedOnClient&) = delete;

   private:
    WorkerPool& pool_;
  };

 private:
  WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_exit);
  // Starts a thread when queued jobs outnumber the free threads and the threads not waiting
  // for clients are below max_threads.
  void SpawnIfNeededLocked();
  void SpawnLocked();
  void Loop();

  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t free_ = 0;     // threads not running a job
  size_t blocked_ = 0;  // threads whose job waits for its client
  bool stopping_ = false;
};

}  // namespace crv::http
