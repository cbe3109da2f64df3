#pragma once

#include <cstddef>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace zorv {

// The multi-threaded runtime on which task commands, and the timers they wait on, run. Bodies may block a
// worker while they wait for a child program, so the pool is larger than the machine's core count.
class TaskRuntime {
  public:
    explicit TaskRuntime(std::size_t threads = default_thread_count());
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    ~TaskRuntime();

    // Starts `task` on a worker; nobody keeps a handle to it.
    template <class Task>
    void spawn(Task&& task) {
        asio::post(pool_, std::forward<Task>(task));
    }

    asio::any_io_executor executor() { return pool_.get_executor(); }

    // Waits until every task spawned so far, and every task those spawn, has ended.
    void wait_idle();

    static std::size_t default_thread_count();

  private:
    asio::thread_pool pool_;
};

}  // namespace zorv
