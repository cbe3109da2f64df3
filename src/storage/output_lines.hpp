#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// One output line of a long-running rclone child as the mirror and the mount read it: decoded as UTF-8 with
// U+FFFD for invalid sequences and trimmed of white space at its end (its line end among it); none when
// nothing is left.
std::optional<std::string> output_line_text(std::string_view bytes);

}  // namespace zorv
