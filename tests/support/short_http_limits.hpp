#pragma once

#include "core/http.hpp"

namespace zorv::test {

// Shorter time limits for the HTTP exchanges of one scope, so that a server that drips fails a test within
// seconds; the program's own limits come back at its end.
class ShortHttpLimits {
  public:
    explicit ShortHttpLimits(const HttpTimeLimits& limits) : saved_(http_time_limits()) {
        set_http_time_limits(limits);
    }
    ~ShortHttpLimits() { set_http_time_limits(saved_); }
    ShortHttpLimits(const ShortHttpLimits&) = delete;
    ShortHttpLimits& operator=(const ShortHttpLimits&) = delete;

  private:
    HttpTimeLimits saved_;
};

}  // namespace zorv::test
