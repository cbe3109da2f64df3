#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

// What zorv-invoke reads from its arguments and from standard input: a command and its payload.
namespace zorv::invoke {

// The payload of ARGS_JSON: a JSON object, {} when the text is empty. The failure is the usage text.
Result<Json> payload_of(std::string_view args_json);

struct CommandLine {
    std::string command;
    Json payload;
};

// One line of `--stdin`, its line feed already taken off: "COMMAND [ARGS_JSON]", with spaces or tabs around
// and between them and a carriage return at its end dropped. None for a blank line. A line that holds a NUL
// character fails (nothing after it would reach the command whole), as does an ARGS_JSON that is not an
// object.
Result<std::optional<CommandLine>> read_command_line(std::string_view line);

}  // namespace zorv::invoke
