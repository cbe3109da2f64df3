/*
 * Reads the wall clock in milliseconds since the epoch, from the system clock or from a function a
 * test installs, turning any negative reading into 0.
 */
#include "core/clock.hpp"

#include <atomic>
#include <chrono>

namespace zorv {
namespace {

std::atomic<ClockSource> g_clock_source{nullptr};

std::int64_t system_now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace

std::int64_t now_ms() {
    // Acquire pairs with set_clock_source's release store, so a source set on another thread is
    // seen here.
    const ClockSource source = g_clock_source.load(std::memory_order_acquire);
    if (source == nullptr) return system_now_ms();
    const std::int64_t ms = source();
    return ms < 0 ? 0 : ms;
}

void set_clock_source(ClockSource source) {
    g_clock_source.store(source, std::memory_order_release);
}

}  // namespace zorv
