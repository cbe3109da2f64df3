#pragma once

#include <cstdint>

namespace zorv {

// The current time in milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
std::int64_t now_ms();

// Tests pin the wall clock with this; nullptr returns to the system clock.
using ClockSource = std::int64_t (*)();
void set_clock_source(ClockSource source);

}  // namespace zorv
