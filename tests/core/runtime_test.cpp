#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <memory>

namespace zorv {
namespace {

using namespace std::chrono_literals;

// True when the future is ready within a generous time: a task that never runs fails the test, not hangs it.
template <class T>
bool ready(std::future<T>& future) {
    return future.wait_for(10s) == std::future_status::ready;
}

// Task bodies that wait without end (a hung server, a long rclone run) hold only their own threads: a task
// spawned after them runs at once, and the executor's timers still fire.
TEST(TaskRuntime, BlockedTasksHoldBackNoOtherTaskAndNoTimer) {
    TaskRuntime runtime;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    constexpr int kBlocked = 64;  // far more than any machine's core count
    std::atomic<int> started{0};
    for (int i = 0; i < kBlocked; ++i) {
        runtime.spawn([released, &started] {
            ++started;
            released.wait();
        });
    }

    std::promise<void> ran;
    auto ran_future = ran.get_future();
    runtime.spawn([&ran] { ran.set_value(); });
    EXPECT_TRUE(ready(ran_future)) << "a task queued behind the blocked ones";

    std::promise<void> fired;
    auto fired_future = fired.get_future();
    asio::steady_timer timer(runtime.executor(), 10ms);
    timer.async_wait([&fired](const std::error_code&) { fired.set_value(); });
    EXPECT_TRUE(ready(fired_future)) << "a timer while every task blocks";

    release.set_value();
    runtime.wait_idle();
    EXPECT_EQ(started, kBlocked);
}

TEST(TaskRuntime, WaitIdleWaitsForTasksTheirOffspringAndTimersAndLeavesTheRuntimeRunning) {
    TaskRuntime runtime;
    std::atomic<bool> offspring_ran{false};
    std::atomic<bool> timer_ran{false};
    runtime.spawn([&] {
        runtime.spawn([&] {
            std::this_thread::sleep_for(100ms);
            offspring_ran = true;
        });
    });
    auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), 200ms);
    timer->async_wait([&, timer](const std::error_code&) {
        // A handler that posts more work: that is waited for too.
        asio::post(runtime.executor(), [&] { timer_ran = true; });
    });
    timer.reset();
    runtime.wait_idle();
    EXPECT_TRUE(offspring_ran);
    EXPECT_TRUE(timer_ran);

    // Idle is not the end: the runtime takes new tasks, and waits for them again.
    std::promise<void> later;
    auto later_future = later.get_future();
    runtime.spawn([&later] { later.set_value(); });
    EXPECT_TRUE(ready(later_future));
    runtime.wait_idle();
    runtime.wait_idle();  // nothing outstanding: at once
}

TEST(TaskRuntime, IdleWorkersAreReusedAndEndAfterLingering) {
    TaskRuntime runtime(1, 300ms);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i) runtime.spawn([released] { released.wait(); });
    EXPECT_EQ(runtime.workers(), 3u);
    release.set_value();
    runtime.wait_idle();

    runtime.spawn([] {});
    runtime.wait_idle();
    EXPECT_LE(runtime.workers(), 3u) << "a lingering worker takes the next task";

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runtime.workers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runtime.workers(), 0u) << "idle workers end";

    std::promise<void> ran;
    auto ran_future = ran.get_future();
    runtime.spawn([&ran] { ran.set_value(); });
    EXPECT_TRUE(ready(ran_future)) << "a new worker once the old ones are gone";
}

// Ending the runtime waits for the tasks that run and drops what waits on the executor, destroying it: a
// Reply among it would still answer.
TEST(TaskRuntime, EndingWaitsForRunningTasksAndDropsPendingTimers) {
    std::atomic<bool> task_finished{false};
    std::atomic<bool> timer_ran{false};
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    {
        TaskRuntime runtime;
        std::promise<void> started;
        auto started_future = started.get_future();
        runtime.spawn([&] {
            started.set_value();
            std::this_thread::sleep_for(200ms);
            task_finished = true;
        });
        ASSERT_TRUE(ready(started_future));
        auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), 1h);
        timer->async_wait(
            [&timer_ran, timer, dropped = std::move(dropped)](const std::error_code&) { timer_ran = true; });
    }
    EXPECT_TRUE(task_finished);
    EXPECT_FALSE(timer_ran);
    EXPECT_TRUE(watch.expired()) << "the pending handler was destroyed";
}

}  // namespace
}  // namespace zorv
