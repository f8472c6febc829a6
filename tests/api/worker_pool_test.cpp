/*
 * Exercises how a WorkerPool grows, queues and shrinks, using real threads. The tests hold workers
 * on a shared future so that the number of busy threads is known, then release them and look at
 * the order of work or the thread count.
 */
#include "api/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace tessera::api {
namespace {

using namespace std::chrono_literals;

// Generous: these waits only fail when something is actually stuck.
constexpr auto kStuck = 10s;

TEST(WorkerPoolTest, BlockedJobsDoNotHoldBackNewOnes) {
  WorkerPool pool(1, 8, 1min);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 3; ++i) pool.Submit([released] { released.wait(); });
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kStuck), std::future_status::ready);
  // Three jobs still block a thread each, so the fourth needed one of its own: 3 + 1 = 4, below
  // the maximum of 8.
  EXPECT_EQ(pool.ThreadCount(), 4u);
  release.set_value();
}

TEST(WorkerPoolTest, AtTheMaximumJobsWaitInOrder) {
  // Both live outside the pool's scope because queued jobs still use them while its destructor
  // runs.
  std::vector<int> order;
  std::mutex mu;
  {
    WorkerPool pool(0, 1, 1min);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the only thread, so the jobs that follow have to queue.
    pool.Submit([released] { released.wait(); });
    for (int i = 0; i < 5; ++i) {
      pool.Submit([&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
      });
    }
    EXPECT_EQ(pool.ThreadCount(), 1u);
    release.set_value();
  }  // the destructor runs what is queued
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkerPoolTest, ExtraThreadsEndWhenIdle) {
  WorkerPool pool(1, 8, 20ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done = 0;
  for (int i = 0; i < 4; ++i) {
    pool.Submit([&, released] {
      released.wait();
      ++done;
    });
  }
  EXPECT_EQ(pool.ThreadCount(), 4u);
  release.set_value();
  // Idle threads leave on their own after 20 ms, so the count is polled.
  auto deadline = std::chrono::steady_clock::now() + kStuck;
  while (pool.ThreadCount() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(done, 4);
  EXPECT_EQ(pool.ThreadCount(), 1u);
  // The pool still works after shrinking, and joins retired threads.
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kStuck), std::future_status::ready);
}

}  // namespace
}  // namespace tessera::api
