#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <exception>
#include <thread>

namespace dusklight::shell {

namespace {
thread_local AsyncRuntime* current_runtime = nullptr;

// A task that throws must not take a worker, or the process, with it.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "async task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "async task failed\n");
  }
}
}  // namespace

struct AsyncRuntime::Pool {
  explicit Pool(unsigned workers) : pool(workers) {}
  asio::thread_pool pool;
  // A worker of its own: ordered tasks (the colour switches) never wait behind the pool's tasks,
  // such as a web request that hangs until its time-out.
  asio::thread_pool ordered{1};
};

AsyncRuntime::AsyncRuntime(std::unique_ptr<Pool> pool, unsigned workers) : pool_(std::move(pool)), workers_(workers) {}

AsyncRuntime::~AsyncRuntime() {
  pool_->pool.stop();
  pool_->ordered.stop();
  pool_->pool.join();
  pool_->ordered.join();
}

std::expected<std::unique_ptr<AsyncRuntime>, std::string> AsyncRuntime::create() {
  const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
  try {
    return std::unique_ptr<AsyncRuntime>(new AsyncRuntime(std::make_unique<Pool>(workers), workers));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the async runtime: ") + e.what());
  }
}

void AsyncRuntime::spawn(std::function<void()> task) {
  asio::post(pool_->pool, [task = std::move(task)] { run_guarded(task); });
}

void AsyncRuntime::spawn_ordered(std::function<void()> task) {
  asio::post(pool_->ordered, [task = std::move(task)] { run_guarded(task); });
}

void AsyncRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(pool_->pool, delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) run_guarded(task);
  });
}

AsyncRuntime* AsyncRuntime::current() { return current_runtime; }

AsyncRuntime::Enter::Enter(AsyncRuntime& runtime) : previous_(current_runtime) { current_runtime = &runtime; }

AsyncRuntime::Enter::~Enter() { current_runtime = previous_; }

}  // namespace dusklight::shell
