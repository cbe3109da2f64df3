#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.hpp"

namespace zorv::test {

// Holds the program's wall clock (now_ms) at one moment for one scope.
class PinnedClock {
  public:
    explicit PinnedClock(std::int64_t ms) {
        pinned().store(ms);
        set_clock_source([] { return pinned().load(); });
    }
    ~PinnedClock() { set_clock_source(nullptr); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

  private:
    static std::atomic<std::int64_t>& pinned() {
        static std::atomic<std::int64_t> ms{0};
        return ms;
    }
};

}  // namespace zorv::test
