#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/json.hpp"

namespace zorv::test {

// Keeps every event emitted to the pages, in order, for a test to read or wait for.
class RecordingEmitter final : public Emitter {
  public:
    using Event = std::pair<std::string, Json>;

    void emit(std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(event), payload);
        }
        changed_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The payloads of the events called `name`, in order.
    std::vector<Json> payloads(std::string_view name) const {
        std::vector<Json> found;
        for (const auto& [event, payload] : events()) {
            if (event == name) found.push_back(payload);
        }
        return found;
    }

    // Waits until `count` events called `name` have been emitted; false when `timeout` passes first.
    bool wait_for(std::string_view name, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& event : events_) seen += event.first == name ? 1 : 0;
            return seen >= count;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace zorv::test
