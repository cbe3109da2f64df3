#pragma once

#include <chrono>
#include <future>
#include <memory>

#include "core/dispatcher.hpp"

namespace zorv::test {

// The answer of a body that answers later through its Reply: reply() goes to the body, the test reads the
// answer with ready() and get().
class PendingAnswer {
  public:
    Reply reply() {
        return Reply([promise = promise_](Result<Json> answer) { promise->set_value(std::move(answer)); });
    }

    bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // The answer, or a failure naming the wait when none came within `limit`.
    Result<Json> get(std::chrono::seconds limit = std::chrono::seconds(90)) {
        if (future_.wait_for(limit) != std::future_status::ready) return fail("(no answer in time)");
        return future_.get();
    }

  private:
    std::shared_ptr<std::promise<Result<Json>>> promise_ = std::make_shared<std::promise<Result<Json>>>();
    std::shared_future<Result<Json>> future_ = promise_->get_future().share();
};

}  // namespace zorv::test
