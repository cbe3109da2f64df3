#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zorv::test {

// The main thread of a test stands in for the event loop: work posted from elsewhere waits in a queue until
// the test runs it, as GTK's loop would.
class FakeMainLoop {
  public:
    void post(std::function<void()> work) {
        if (std::this_thread::get_id() == main_) return work();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    std::size_t run_pending() {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(queue_);
        }
        for (auto& work : ready) work();
        return ready.size();
    }

  private:
    const std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace zorv::test
