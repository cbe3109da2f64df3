#include "core/runtime.hpp"

#include <asio/execution.hpp>
#include <asio/require.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace zorv {

// What the workers, the executor and wait_idle share. Workers hold it too, so a worker that ends after the
// runtime has gone still finds it.
struct TaskRuntime::Shared {
    explicit Shared(std::chrono::milliseconds linger) : linger(linger) {}

    // One more thing to wait for: a task queued or running, a handler posted to the executor, or an
    // operation pending there (counted through the tracked executor it holds).
    void begin() noexcept { outstanding.fetch_add(1, std::memory_order_relaxed); }
    void end() noexcept {
        if (outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the mutex, so a wait_idle that has just found work outstanding cannot miss this.
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    }
    // The same, for a caller that holds the mutex.
    void end_locked() noexcept {
        if (outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) changed.notify_all();
    }

    const std::chrono::milliseconds linger;
    std::atomic<std::size_t> outstanding{0};

    mutable std::mutex mutex;
    std::condition_variable task_ready;  // lingering workers wait here
    std::condition_variable changed;     // wait_idle and the destructor wait here
    std::deque<std::move_only_function<void()>> queue;
    std::size_t workers = 0;  // threads alive
    std::size_t busy = 0;     // of those, the ones running a task; the others take the next one queued
    bool stopping = false;
};

namespace {

using Shared = TaskRuntime::Shared;

void work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (!shared->queue.empty()) {
            auto task = std::move(shared->queue.front());
            shared->queue.pop_front();
            ++shared->busy;
            lock.unlock();
            task();
            task = nullptr;  // whatever it holds (a Reply, say) goes before the task counts as ended
            lock.lock();
            // Free again before the task counts as ended: a task started once wait_idle has returned finds
            // this worker instead of starting another.
            --shared->busy;
            shared->end_locked();
            continue;
        }
        if (shared->stopping) break;
        const bool woken = shared->task_ready.wait_for(
            lock, shared->linger, [&] { return !shared->queue.empty() || shared->stopping; });
        if (!woken) break;
    }
    --shared->workers;
    shared->changed.notify_all();  // still under the mutex: the destructor may be waiting for the last worker
}

// A function on its way through the executor. It counts as outstanding until it has run, or has been
// dropped unrun when the runtime ends.
template <class Function>
class Counted {
  public:
    Counted(Function function, Shared* shared) : function_(std::move(function)), shared_(shared) {
        shared_->begin();
    }
    Counted(Counted&& other) noexcept
        : function_(std::move(other.function_)), shared_(std::exchange(other.shared_, nullptr)) {}
    Counted& operator=(Counted&&) = delete;
    ~Counted() { finish(); }

    void operator()() {
        (*function_)();
        finish();
    }

  private:
    void finish() noexcept {
        function_.reset();
        if (auto* shared = std::exchange(shared_, nullptr)) shared->end();
    }

    std::optional<Function> function_;
    Shared* shared_;
};

// The executor behind TaskRuntime::executor(): the Asio pool's own, made to count what it runs and, when
// tracked, the operation that holds it, so that wait_idle knows when the pool has nothing left to do.
class CountingExecutor {
  public:
    CountingExecutor(asio::io_context& io, Shared& shared, bool tracked) noexcept
        : io_(&io), shared_(&shared), tracked_(tracked) {
        if (tracked_) shared_->begin();
    }
    CountingExecutor(const CountingExecutor& other) noexcept
        : CountingExecutor(*other.io_, *other.shared_, other.tracked_) {}
    CountingExecutor(CountingExecutor&& other) noexcept
        : io_(other.io_), shared_(other.shared_), tracked_(std::exchange(other.tracked_, false)) {}
    CountingExecutor& operator=(CountingExecutor other) noexcept {
        std::swap(io_, other.io_);
        std::swap(shared_, other.shared_);
        std::swap(tracked_, other.tracked_);
        return *this;
    }
    ~CountingExecutor() {
        if (tracked_) shared_->end();
    }

    template <class Function>
    void execute(Function&& function) const {
        asio::execution::execute(asio::require(io_->get_executor(), asio::execution::blocking.never),
                                 Counted<std::decay_t<Function>>(std::forward<Function>(function), shared_));
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *io_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) const noexcept {
        return tracked_ ? asio::execution::outstanding_work_t(asio::execution::outstanding_work.tracked)
                        : asio::execution::outstanding_work_t(asio::execution::outstanding_work.untracked);
    }

    CountingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    CountingExecutor require(asio::execution::outstanding_work_t::tracked_t) const noexcept {
        return {*io_, *shared_, true};
    }
    CountingExecutor require(asio::execution::outstanding_work_t::untracked_t) const noexcept {
        return {*io_, *shared_, false};
    }

    friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept {
        return a.io_ == b.io_ && a.tracked_ == b.tracked_;
    }

  private:
    asio::io_context* io_;
    Shared* shared_;
    bool tracked_;
};

}  // namespace

TaskRuntime::TaskRuntime(std::size_t executor_threads, std::chrono::milliseconds worker_linger)
    : shared_(std::make_shared<Shared>(worker_linger)), keep_running_(io_.get_executor()) {
    executor_threads_.reserve(executor_threads);
    for (std::size_t i = 0; i < std::max<std::size_t>(executor_threads, 1); ++i) {
        executor_threads_.emplace_back([this] { io_.run(); });
    }
}

TaskRuntime::~TaskRuntime() {
    std::deque<std::move_only_function<void()>> unstarted;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        unstarted.swap(shared_->queue);
        shared_->task_ready.notify_all();
        // The executor keeps running meanwhile: a task may be waiting for one of its timers.
        shared_->changed.wait(lock, [&] { return shared_->workers == 0; });
    }
    for (auto& task : unstarted) {
        task = nullptr;
        shared_->end();
    }
    keep_running_.reset();
    io_.stop();
    for (std::thread& thread : executor_threads_) thread.join();
}

void TaskRuntime::start(std::move_only_function<void()> task) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) {
        lock.unlock();
        return;  // the runtime is ending: the task is dropped unrun
    }
    shared_->queue.push_back(std::move(task));
    shared_->begin();
    if (shared_->queue.size() <= shared_->workers - shared_->busy) {
        shared_->task_ready.notify_one();
        return;
    }
    try {
        std::thread(work, shared_).detach();
        ++shared_->workers;
    } catch (const std::system_error&) {
        // No thread to be had: a busy worker takes the task when it is free; with none at all it is dropped,
        // so that its Reply, if it holds one, still answers.
        if (shared_->workers > 0) return;
        auto dropped = std::move(shared_->queue.back());
        shared_->queue.pop_back();
        lock.unlock();
        dropped = nullptr;
        shared_->end();
    }
}

asio::any_io_executor TaskRuntime::executor() {
    return CountingExecutor(io_, *shared_, false);
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->outstanding.load(std::memory_order_acquire) == 0; });
}

std::size_t TaskRuntime::workers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->workers;
}

}  // namespace zorv
