#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

// The output of the long-running rclone children, the mirror's and the mount's, as both read it.
namespace zorv {

// One output line as the mirror and the mount read it: decoded as UTF-8 with U+FFFD for invalid sequences
// and trimmed of white space at its end (its line end among it); none when nothing is left.
std::optional<std::string> output_line_text(std::string_view bytes);

// How a child's event stream ended.
struct ChildEnd {
    // False when the stream ended without the child's end.
    bool terminated = false;
    // None when a signal ended the child.
    std::optional<int> exit_code;
};

// Reads a child's events to the end of its stream: each line of its standard output and error that
// output_line_text keeps goes to `on_line`, in the order received; error events are passed over.
ChildEnd pump_child_lines(platform::ChildEvents& events, const std::function<void(std::string)>& on_line);

}  // namespace zorv
