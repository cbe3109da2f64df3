// One output line of rclone's mount or mirror, as it reaches the pages' log.
#include "core/json.hpp"
#include "fuzz.hpp"
#include "platform/utf8.hpp"
#include "storage/output_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const auto line = output_line_text(fuzz::text_of(data, size));
    if (!line) return 0;
    fuzz::check(!line->empty() && platform::valid_utf8(*line), "a line is well-formed text");
    fuzz::check(std::string_view(" \t\r\n").find(line->back()) == std::string_view::npos,
                "a line ends in no white space");
    const auto event = parse_strict(to_json_text(Json(*line)));
    fuzz::check(event && *event == Json(*line), "the line's event reads back as the line");
    return 0;
}
