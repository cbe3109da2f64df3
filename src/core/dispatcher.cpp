/*
 * Turns a page's call into one answer. The Dispatcher finds the command by exact name, take_args
 * reads its arguments from the JSON payload by the row's ArgSpecs, and run_command runs the body,
 * either inline on the caller's thread or in a task spawned on the app's runtime. Once a command
 * is found, argument failures, returned results and escaped exceptions all go through one Reply,
 * whose send delivers only the first answer.
 */
#include "core/dispatcher.hpp"

#include <exception>
#include <stdexcept>

#include "core/app.hpp"
#include "core/runtime.hpp"

namespace zorv {
namespace {

// Names a value's JSON type for the wrong-type text: scalars carry their JSON text, so the string
// "1" gives string "1" and true gives boolean `true`; arrays give sequence and any other type
// gives map.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + to_json_text(value) + "`";
        case Json::value_t::string:
            return "string " + to_json_text(value);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + to_json_text(value) + "`";
        case Json::value_t::number_float:
            return "floating point `" + to_json_text(value) + "`";
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// The value of one argument, or the cause of its rejection.
Result<Args::Value> take_value(const Json* value, ArgType type) {
    // Optional text comes first since it alone accepts an absent key or null, both giving an empty
    // optional.
    if (type == ArgType::OptionalText) {
        if (value == nullptr || value->is_null()) return std::optional<std::string>();
        if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
        return fail(wrong_type_text(*value, "a string or null"));
    }
    // take_arg has already failed any missing required key, so an absent value here is a logic
    // error.
    if (value == nullptr) throw std::logic_error("absent value of a required argument");
    switch (type) {
        case ArgType::Text:
            if (value->is_string()) return value->get<std::string>();
            return fail(wrong_type_text(*value, "a string"));
        case ArgType::Flag:
            if (value->is_boolean()) return value->get<bool>();
            return fail(wrong_type_text(*value, "a boolean"));
        case ArgType::Int64:
            if (auto number = as_int64(*value)) return *number;
            return fail(wrong_type_text(*value, "a 64-bit integer"));
        case ArgType::TextList: {
            if (!value->is_array()) return fail(wrong_type_text(*value, "a sequence of strings"));
            std::vector<std::string> texts;
            texts.reserve(value->size());
            for (const Json& element : *value) {
                // The first non-string element fails the whole list; its index is the count of
                // strings taken so far, so ["a", 2] fails at index 1.
                if (!element.is_string()) {
                    return fail(wrong_type_text(element, "a string") + " at index " +
                                std::to_string(texts.size()));
                }
                texts.push_back(element.get<std::string>());
            }
            return texts;
        }
        default:
            throw std::logic_error("argument type has no payload form");
    }
}

// Runs a body that answers by returning, turning an escaped exception into a failure text.
Result<Json> run_body(const Body& body, const Args& args) {
    // An escaped std::exception, such as Args::get's logic_error for an undeclared key, becomes a
    // failure answer instead of leaving the dispatch.
    try {
        return body(args);
    } catch (const std::exception& error) {
        return fail(std::string("internal error: ") + error.what());
    }
}

// Runs the body of a call, inline or in its task: a body that answers by returning is answered here, a
// deferred one answers through the Reply when its work is done.
void run_command(const Command& command, Args args, Reply answer) {
    if (const auto* body = std::get_if<Body>(&command.body)) return answer.send(run_body(*body, args));
    try {
        std::get<AsyncBody>(command.body)(std::move(args), std::move(answer));
    } catch (const std::exception& error) {
        answer.send(fail(std::string("internal error: ") + error.what()));
    }
}

}  // namespace

std::string not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

std::string wrong_type_text(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Result<Args::Value> take_arg(std::string_view command, const Json& payload, const ArgSpec& spec) {
    const Json* value = nullptr;
    // A payload that is not a JSON object has no keys, so each required argument counts as
    // missing.
    if (payload.is_object()) {
        if (auto found = payload.find(spec.key); found != payload.end()) value = &*found;
    }
    // For example, set_telemetry_enabled with {} fails with "invalid args `enabled` for command
    // `set_telemetry_enabled`: missing required key enabled"; an absent OptionalText key instead
    // goes on to take_value.
    if (value == nullptr && spec.type != ArgType::OptionalText) {
        return fail(invalid_arg_text(command, spec.key, "missing required key " + std::string(spec.key)));
    }
    auto taken = take_value(value, spec.type);
    if (!taken) return fail(invalid_arg_text(command, spec.key, taken.error()));
    return taken;
}

Result<Args> take_args(const Command& command, const Json& payload, App& app) {
    Args args(app);
    // Row order decides which failure is reported: the first bad argument stops the rest.
    for (const ArgSpec& spec : command.args) {
        if (spec.type == ArgType::AppHandle) continue;  // always at hand through args.app()
        auto taken = take_arg(command.name, payload, spec);
        if (!taken) return fail(taken.error());
        args.add(spec.key, std::move(*taken));
    }
    return args;
}

Reply::~Reply() {
    if (deliver_) deliver_(fail("the command ended without an answer"));
}

void Reply::send(Result<Json> answer) {
    // exchange empties deliver_ before delivering, so a later send and the destructor do nothing.
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(answer));
}

// by_name_ points into table_, which nothing changes after this loop; a repeated name throws here.
Dispatcher::Dispatcher(std::vector<Command> table, App& app) : table_(std::move(table)), app_(app) {
    for (const Command& command : table_) {
        if (!by_name_.emplace(command.name, &command).second) {
            throw std::logic_error("command listed twice: " + std::string(command.name));
        }
    }
}

bool Dispatcher::dispatch(std::string_view name, const Json& payload, Reply& reply) {
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) return false;
    const Command& command = *found->second;

    if (command.runs == Runs::Inline) {
        Reply answer = std::move(reply);
        auto args = take_args(command, payload, app_);
        if (args) {
            run_command(command, std::move(*args), std::move(answer));
        } else {
            answer.send(fail(args.error()));
        }
        return true;
    }

    // The payload is copied because the caller's Json may be gone when the task runs; command and
    // app are held by reference, so the Dispatcher and App must outlive every task.
    app_.runtime().spawn(
        [&command, &app = app_, payload = Json(payload), answer = std::move(reply)]() mutable {
            auto args = take_args(command, payload, app);
            if (!args) return answer.send(fail(args.error()));
            run_command(command, std::move(*args), std::move(answer));
        });
    return true;
}

}  // namespace zorv
