#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zorv {

class App;

// How a page command's argument must appear in the payload.
enum class ArgType {
    Text,          // a string
    OptionalText,  // a string, null or absent
    Flag,          // true or false
    Int64,         // a whole number within the signed 64-bit range
    TextList,      // an array of strings
    AppHandle,     // the running application: never read from the payload
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// The arguments of one call, taken from its payload in the order of the command's row.
class Args {
  public:
    using Value =
        std::variant<std::string, std::optional<std::string>, bool, std::int64_t, std::vector<std::string>>;

    explicit Args(App& app) : app_(&app) {}

    App& app() const { return *app_; }
    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    const std::optional<std::string>& optional_text(std::string_view key) const {
        return get<std::optional<std::string>>(key);
    }
    bool flag(std::string_view key) const { return get<bool>(key); }
    std::int64_t int64(std::string_view key) const { return get<std::int64_t>(key); }
    const std::vector<std::string>& text_list(std::string_view key) const {
        return get<std::vector<std::string>>(key);
    }

    void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  private:
    template <class T>
    const T& get(std::string_view key) const;

    App* app_;
    std::vector<std::pair<std::string_view, Value>> values_;
};

// The one answer of a call: a JSON value, or a failure text. Whoever holds the Reply answers through it once;
// a Reply dropped unanswered still answers, so no page waits for ever.
class Reply {
  public:
    using Deliver = std::function<void(Result<Json>)>;

    explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
    Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();

    void send(Result<Json> answer);

  private:
    Deliver deliver_;
};

// A body that answers by returning: quick work, and task commands that simply run to their end.
using Body = std::function<Result<Json>(const Args&)>;
// A body that answers later through its Reply, from whatever thread its work ends on. Inline, it does its
// quick part on the calling thread, starts the rest on the task runtime and returns: what waits (a drain, a
// kill's grace period) never holds the event loop.
using AsyncBody = std::function<void(Args, Reply)>;

// Inline: the arguments are taken and the body runs on the calling thread, the event loop, inside the
// dispatch. Task: both happen in a task of their own on the runtime.
enum class Runs { Inline, Task };

// One row of the command table.
struct Command {
    std::string_view name;
    Runs runs;
    std::vector<ArgSpec> args;
    std::variant<Body, AsyncBody> body;
};

// The shell's texts for a call it cannot run.
std::string not_found_text(std::string_view command);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view cause);

// The cause of a value of the wrong type, as the invalid-argument text gives it ("invalid type: string
// \"1\", expected a 64-bit integer").
std::string wrong_type_text(const Json& value, std::string_view expected);

// Takes one argument of a call to `command` from its payload: a missing key, or a value of another type than
// `spec` asks for, fails with the invalid-argument text. The one reader of arguments: the command rows take
// theirs with it, and so do the shell's plugins.
Result<Args::Value> take_arg(std::string_view command, const Json& payload, const ArgSpec& spec);

// Takes a command's arguments from a payload, in order; the first missing or mistyped one is the failure.
Result<Args> take_args(const Command& command, const Json& payload, App& app);

// Finds commands by their exact name and answers each call once.
class Dispatcher {
  public:
    Dispatcher(std::vector<Command> table, App& app);

    // Runs the command called exactly `name`. Returns false, leaving `reply` with the caller and unanswered,
    // when there is none: the caller then answers with not_found_text. Otherwise `reply` is taken over and
    // answered once: an inline command with a Body before this returns, an inline AsyncBody when its work is
    // done, a task command from the task runtime.
    bool dispatch(std::string_view name, const Json& payload, Reply& reply);

  private:
    std::vector<Command> table_;
    std::unordered_map<std::string_view, const Command*> by_name_;
    App& app_;
};

template <class T>
const T& Args::get(std::string_view key) const {
    for (const auto& [name, value] : values_) {
        if (name == key) return std::get<T>(value);
    }
    throw std::logic_error("argument not taken: " + std::string(key));
}

}  // namespace zorv
