/*
 * Turns a child's output events into trimmed text lines for a callback and reports how the child
 * ended.
 */
#include "storage/output_lines.hpp"

#include "core/text.hpp"
#include "platform/utf8.hpp"

namespace zorv {

std::optional<std::string> output_line_text(std::string_view bytes) {
    std::string line = trim_trailing_white_space(platform::decode_lossy(bytes));
    if (line.empty()) return std::nullopt;
    return line;
}

ChildEnd pump_child_lines(platform::ChildEvents& events, const std::function<void(std::string)>& on_line) {
    // When next() gives nothing, the loop ends and the default ChildEnd is returned, with
    // terminated false and no exit code.
    while (auto event = events.next()) {
        switch (event->kind) {
            case platform::ChildEvent::Kind::Stdout:
            case platform::ChildEvent::Kind::Stderr:
                // Each output event's bytes are handled as one line. An event that trims to
                // nothing never reaches on_line.
                if (auto line = output_line_text(event->data)) on_line(std::move(*line));
                break;
            case platform::ChildEvent::Kind::Error:
                break;
            case platform::ChildEvent::Kind::Terminated:
                return {.terminated = true, .exit_code = event->exit_code};
        }
    }
    return {};
}

}  // namespace zorv
