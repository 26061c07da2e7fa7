#include "internal/platform/http/worker_pool.h"

#include <thread>

namespace crv::http {

std::shared_ptr<WorkerPool> WorkerPool::Create(size_t min_threads, size_t max_threads,
                                               std::chrono::milliseconds idle_exit) {
  if (max_threads == 0) max_threads = 1;
  if (min_threads > max_threads) min_threads = max_threads;
  std::shared_ptr<WorkerPool> pool(new WorkerPool(min_threads, max_threads, idle_exit));
  std::lock_guard<std::mutex> lock(pool->mu_);
  for (size_t i = 0; i < min_threads; ++i) pool->SpawnLocked();
  return pool;
}

WorkerPool::WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_exit)
    : min_threads_(min_threads), max_threads_(max_threads), idle_exit_(idle_exit) {}

void WorkerPool::SpawnLocked() {
  ++threads_;
  ++free_;
  std::thread([self = shared_from_this()] { self->Loop(); }).detach();
}

void WorkerPool::Submit(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(job));
  // Threads not running a job (waiting, or started but not yet waiting) will take queued
  // jobs; a new thread is needed only when the queue outgrows them.
  if (queue_.size() > free_ && threads_ < max_threads_ && !stopping_) {
    SpawnLocked();
  } else {
    cv_.notify_one();
  }
}

void WorkerPool::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_all();
}

size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      bool woke = cv_.wait_for(lock, idle_exit_, [&] { return !queue_.empty() || stopping_; });
      if (!woke && threads_ > min_threads_) break;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    --free_;
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before taking the lock again
    lock.lock();
    ++free_;
  }
  --free_;
  --threads_;
}

}  // namespace crv::http
