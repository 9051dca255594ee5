#pragma once
// A multi-threaded async runtime: a pool of worker threads, one per logical processor, that runs
// tasks and timers, and one more worker for tasks that must run in order. A thread may hold one runtime as its current
// one.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace dusklight::shell {

class AsyncRuntime {
 public:
  static std::expected<std::unique_ptr<AsyncRuntime>, std::string> create();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(std::function<void()> task);
  // Runs tasks one at a time, in the order they were spawned, on a worker of their own that the
  // other tasks cannot keep busy.
  void spawn_ordered(std::function<void()> task);
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
  [[nodiscard]] unsigned worker_count() const { return workers_; }

  // The runtime the calling thread entered, or null.
  static AsyncRuntime* current();

  // Makes `runtime` the calling thread's current runtime for the life of this object.
  class Enter {
   public:
    explicit Enter(AsyncRuntime& runtime);
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    AsyncRuntime* previous_;
  };

 private:
  struct Pool;
  explicit AsyncRuntime(std::unique_ptr<Pool> pool, unsigned workers);
  std::unique_ptr<Pool> pool_;
  unsigned workers_;
};

}  // namespace dusklight::shell
