#pragma once
// A pool of threads for blocking jobs: request handlers, which wait on the
// database, read session files and run whole imports.
//
// Sizing: handlers block for very different times (a status count takes
// microseconds, an import of a large folder can take minutes), so a small
// fixed pool would let a few long imports stall every other request. The
// pool therefore grows: it keeps `min_threads` threads ready, starts a new
// thread whenever a job arrives and none is idle, and lets the extra threads
// end after `idle_timeout` without work. Only beyond `max_threads` busy
// threads do jobs wait, first come first served. A thread costs stack that
// is only touched when used, so a generous maximum is cheap; the service is
// single-user, so reaching it means something is already badly wrong.
//
// Submit() is safe from any thread. The destructor lets queued jobs run,
// then joins every thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tessera::api {

class WorkerPool {
 public:
  WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_timeout);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);

  // Threads alive now (for tests and diagnostics).
  size_t ThreadCount() const;

 private:
  void StartThread();  // requires mu_ held
  void WorkerLoop();
  std::vector<std::thread> TakeFinished();  // requires mu_ held

  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mu_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;  // ended, not yet joined
  size_t alive_ = 0;                       // started and not yet ended
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tessera::api
