#include "internal/platform/http/worker_pool.h"

#include <system_error>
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
  try {
    std::thread([self = shared_from_this()] { self->Loop(); }).detach();
  } catch (const std::system_error&) {
    return;  // out of threads: the job waits for one that is running
  }
  ++threads_;
  ++free_;
}

void WorkerPool::SpawnIfNeededLocked() {
  // Threads not running a job (waiting, or started but not yet waiting) will take queued
  // jobs; a new thread is needed only when the queue outgrows them.
  if (queue_.size() > free_ && threads_ - blocked_ < max_threads_ && !stopping_) SpawnLocked();
}

void WorkerPool::Submit(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(job));
  SpawnIfNeededLocked();
  cv_.notify_one();
}

WorkerPool::BlockedOnClient::BlockedOnClient(WorkerPool& pool) : pool_(pool) {
  std::lock_guard<std::mutex> lock(pool_.mu_);
  ++pool_.blocked_;
  pool_.SpawnIfNeededLocked();
}

WorkerPool::BlockedOnClient::~BlockedOnClient() {
  std::lock_guard<std::mutex> lock(pool_.mu_);
  --pool_.blocked_;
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
