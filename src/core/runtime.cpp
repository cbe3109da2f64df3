#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace zorv {

TaskRuntime::TaskRuntime(std::size_t threads) : pool_(threads) {}

TaskRuntime::~TaskRuntime() {
    pool_.stop();
    pool_.join();
}

void TaskRuntime::wait_idle() {
    pool_.wait();
}

std::size_t TaskRuntime::default_thread_count() {
    return std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency());
}

}  // namespace zorv
