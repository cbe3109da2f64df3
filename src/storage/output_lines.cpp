#include "storage/output_lines.hpp"

#include "core/text.hpp"
#include "platform/utf8.hpp"

namespace zorv {

std::optional<std::string> output_line_text(std::string_view bytes) {
    std::string line = trim_trailing_white_space(platform::decode_lossy(bytes));
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace zorv
