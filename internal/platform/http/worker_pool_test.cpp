/*
 * Drives a real WorkerPool with jobs that block on a shared future, so each test decides when
 * threads are busy and when they are let go. Counters the jobs update and the pool's own thread
 * count are polled, since both change on other threads. Each test ends with Stop and a wait for
 * zero threads; a thread leaves the count only after its job returns, so by then no job still uses
 * the test's locals by reference.
 */
#include "internal/platform/http/worker_pool.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace crv::http {
namespace {

using std::chrono::milliseconds;

// Polls until cond holds or the time is up.
template <typename Cond>
bool Eventually(Cond cond, milliseconds timeout = milliseconds(3000)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  // One last check after the deadline, so a condition met during the final sleep still counts.
  return cond();
}

TEST(WorkerPoolTest, GrowsWhileEveryThreadIsBusyAndShrinksBackWhenIdle) {
  // The idle exit of 100 ms lets the surplus threads end well within the 3 seconds Eventually
  // allows.
  auto pool = WorkerPool::Create(2, 8, milliseconds(100));
  EXPECT_TRUE(Eventually([&] { return pool->threads() == 2; }));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  for (int i = 0; i < 6; ++i) {
    pool->Submit([&] {
      ++running;
      released.wait();
    });
  }
  // Six blocking jobs run at once: none waits behind another.
  EXPECT_TRUE(Eventually([&] { return running.load() == 6; }));
  EXPECT_EQ(pool->threads(), 6u);

  release.set_value();
  EXPECT_TRUE(Eventually([&] { return pool->threads() == 2; }));
  pool->Stop();
  EXPECT_TRUE(Eventually([&] { return pool->threads() == 0; }));
}

TEST(WorkerPoolTest, JobsBeyondTheMaximumWaitTheirTurn) {
  auto pool = WorkerPool::Create(0, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    pool->Submit([&] {
      ++started;
      released.wait();
      ++finished;
    });
  }
  // Two jobs run and three stay queued, as threads minus blocked is 2 - 0, not below the maximum
  // of 2.
  EXPECT_TRUE(Eventually([&] { return started.load() == 2; }));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(pool->threads(), 2u);
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return finished.load() == 5; }));
  pool->Stop();
  EXPECT_TRUE(Eventually([&] { return pool->threads() == 0; }));
}

TEST(WorkerPoolTest, JobsWaitingForClientsDoNotTakeTheLastThread) {
  auto pool = WorkerPool::Create(0, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  for (int i = 0; i < 3; ++i) {
    pool->Submit([&] {
      WorkerPool::BlockedOnClient blocked(*pool);
      ++waiting;
      released.wait();
    });
  }
  // Each scope raises the blocked count, so with one waiting job 1 - 1 = 0 is below the maximum of
  // 1 and another thread may start.
  EXPECT_TRUE(Eventually([&] { return waiting.load() == 3; }));
  // A job submitted while all of them wait still runs at once.
  std::promise<void> ran;
  pool->Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(milliseconds(3000)), std::future_status::ready);
  // A job that merely runs long does hold its thread.
  std::promise<void> release_busy;
  std::shared_future<void> busy_released = release_busy.get_future().share();
  std::atomic<bool> busy{false};
  pool->Submit([&] {
    busy = true;
    busy_released.wait();
  });
  EXPECT_TRUE(Eventually([&] { return busy.load(); }));
  std::atomic<bool> queued_ran{false};
  pool->Submit([&] { queued_ran = true; });
  // Four threads less three blocked leaves 1, which is the maximum, so this job stays queued until
  // the busy one returns.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(queued_ran.load());
  release_busy.set_value();
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return queued_ran.load(); }));
  pool->Stop();
  EXPECT_TRUE(Eventually([&] { return pool->threads() == 0; }));
}

}  // namespace
}  // namespace crv::http
