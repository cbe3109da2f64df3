#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/json.hpp"

namespace zorv {

class TaskRuntime;

// Delivers an event to every page (the windows), or wherever a front end sends them.
class Emitter {
  public:
    virtual ~Emitter() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

// The running application as command bodies reach it: events to the pages, the task runtime, and the state
// objects that live as long as the application, one per type. The windows and the command-line front end
// each make one; bodies never see which.
class App {
  public:
    App(Emitter& emitter, TaskRuntime& runtime) : emitter_(emitter), runtime_(runtime) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void emit(std::string_view event, const Json& payload) const { emitter_.emit(event, payload); }
    TaskRuntime& runtime() const { return runtime_; }

    // Registers an empty state object of type T. Registering one type twice is a programming error. All
    // registration happens before the first command runs.
    template <class State>
    State& manage() {
        auto [slot, inserted] = states_.try_emplace(typeid(State), std::make_shared<State>());
        if (!inserted) throw std::logic_error(std::string("state registered twice: ") + typeid(State).name());
        return *static_cast<State*>(slot->second.get());
    }

    template <class State>
    State& state() const {
        const auto slot = states_.find(typeid(State));
        if (slot == states_.end())
            throw std::logic_error(std::string("state not managed: ") + typeid(State).name());
        return *static_cast<State*>(slot->second.get());
    }

  private:
    Emitter& emitter_;
    TaskRuntime& runtime_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zorv
