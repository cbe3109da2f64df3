/*
 * Splits one input line into a command word and its payload, checking the payload through
 * payload_of exactly as the one-command form checks ARGS_JSON.
 */
#include "command_line.hpp"

#include <algorithm>

namespace zorv::invoke {

Result<Json> payload_of(std::string_view args_json) {
    if (args_json.empty()) return Json::object();
    auto parsed = parse_strict(args_json);
    if (!parsed || !parsed->is_object()) {
        // A parse error adds its reason; valid JSON that is not an object, such as [1], gets the
        // bare message.
        return fail("zorv-invoke: ARGS_JSON must be a JSON object" +
                    (parsed ? std::string() : ": " + parsed.error()));
    }
    return std::move(*parsed);
}

Result<std::optional<CommandLine>> read_command_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos)
        return fail("zorv-invoke: the line holds a NUL character; it was not run");
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::optional<CommandLine>();
    // With no blank after the command, npos is clamped to the line's size, so rest is empty and
    // the payload is {}; for "\tls {}" start is 1, end is 3.
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    std::string_view rest = line.substr(end);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    auto payload = payload_of(rest);
    if (!payload) return fail(payload.error());
    return std::optional(CommandLine{std::string(line.substr(start, end - start)), std::move(*payload)});
}

}  // namespace zorv::invoke
