#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace zorv {

// The multi-threaded runtime on which task commands, and the timers they wait on, run.
//
// Task bodies block: they wait for rclone, for an HTTP exchange that has no time limit, for the credential
// store. A fixed pool would let a few such waits (a hung authentication server behind every error report,
// say) hold back every other command. So each spawned task gets a thread of its own, from a pool of workers
// that grows as needed: a worker that has nothing to do lingers a while for the next task and then ends.
//
// Timers, and the work of bodies that answer later, run on a small Asio pool behind executor(). What runs
// there must not block for long; a body that must wait spawns a task instead.
class TaskRuntime {
  public:
    static constexpr std::size_t kExecutorThreads = 2;
    static constexpr std::chrono::milliseconds kWorkerLinger = std::chrono::seconds(10);

    explicit TaskRuntime(std::size_t executor_threads = kExecutorThreads,
                         std::chrono::milliseconds worker_linger = kWorkerLinger);
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    // Waits for the running tasks to end; tasks not yet started and pending timers are dropped unrun
    // (destroying them answers any Reply they hold).
    ~TaskRuntime();

    // Starts `task` at once on a worker of its own; nobody keeps a handle to it. A task must not throw.
    template <class Task>
    void spawn(Task&& task) {
        start(std::move_only_function<void()>(std::forward<Task>(task)));
    }

    // The executor for timers and short handlers.
    asio::any_io_executor executor();

    // Waits until nothing is left to do: no task queued or running (those that tasks spawn included), no
    // handler waiting on the executor, no timer or other operation pending there. The runtime keeps running
    // and takes new tasks afterwards. Never call it from a task: it would wait for itself.
    void wait_idle();

    // The worker threads that exist now: those running a task and those lingering for the next one.
    std::size_t workers() const;

    struct Shared;

  private:
    void start(std::move_only_function<void()> task);

    std::shared_ptr<Shared> shared_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
    std::vector<std::thread> executor_threads_;
};

}  // namespace zorv
