#pragma once

#include <cstdint>
#include <optional>

// Tray hosts tell an item of each primary click alone (`Activate`), never of a double click. This turns them
// into what a window system reports: the second click within the double-click time of the first completes a
// double click, and the next click starts a new pair. No GTK here, so that the rule can be tested alone.
namespace zorv::shell {

class DoubleClicks {
  public:
    // A click at `now_ms` (a monotonic clock); true when it completes a double click, that is when it comes
    // less than `double_click_ms` after the click that began the pair.
    bool click(std::int64_t now_ms, std::int64_t double_click_ms) {
        if (first_ && now_ms - *first_ < double_click_ms) {
            first_.reset();
            return true;
        }
        first_ = now_ms;
        return false;
    }

  private:
    std::optional<std::int64_t> first_;
};

}  // namespace zorv::shell
