#include "api/worker_pool.h"

#include <algorithm>

namespace tessera::api {

WorkerPool::WorkerPool(size_t min_threads, size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : min_threads_(min_threads),
      max_threads_(std::max(max_threads, std::max<size_t>(min_threads, 1))),
      idle_timeout_(idle_timeout) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < min_threads_; ++i) StartThread();
}

WorkerPool::~WorkerPool() {
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Threads may still start or end while queued jobs run, so join until none
  // is left.
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) break;
      threads = std::move(threads_);
      threads_.clear();
      finished_.clear();
    }
    for (auto& [id, thread] : threads) thread.join();
    threads.clear();
  }
}

void WorkerPool::Submit(std::function<void()> job) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && alive_ < max_threads_) StartThread();
    finished = TakeFinished();
  }
  work_ready_.notify_one();
  for (std::thread& thread : finished) thread.join();
}

size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return alive_;
}

void WorkerPool::StartThread() {
  // Counted idle from now, so jobs submitted before it runs do not start more.
  ++alive_;
  ++idle_;
  std::thread thread([this] { WorkerLoop(); });
  threads_.emplace(thread.get_id(), std::move(thread));
}

std::vector<std::thread> WorkerPool::TakeFinished() {
  std::vector<std::thread> finished;
  for (std::thread::id id : finished_) {
    // During destruction the destructor has already taken the thread.
    auto found = threads_.find(id);
    if (found == threads_.end()) continue;
    finished.push_back(std::move(found->second));
    threads_.erase(found);
  }
  finished_.clear();
  return finished;
}

namespace {
// A worker that has just finished a job gives the processor away this many
// times before it sleeps: under a stream of short requests the next job
// usually arrives meanwhile, sparing a sleep and a wake (two context
// switches) per request, which were most of a short request's cost. An idle
// service still sleeps at once after its last job.
constexpr int kYieldsBeforeSleep = 32;
}  // namespace

void WorkerPool::WorkerLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lock.unlock();
      job();
      job = nullptr;  // release what the job holds before waiting again
      lock.lock();
      ++idle_;
      for (int turn = 0; turn < kYieldsBeforeSleep && jobs_.empty() && !stopping_; ++turn) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
      continue;
    }
    if (stopping_) break;
    bool woken =
        work_ready_.wait_for(lock, idle_timeout_, [this] { return !jobs_.empty() || stopping_; });
    if (!woken && alive_ > min_threads_) break;
  }
  --idle_;
  --alive_;
  finished_.push_back(std::this_thread::get_id());
}

}  // namespace tessera::api
