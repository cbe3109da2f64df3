// The command lines of `zorv-invoke --stdin`, and what zorv-invoke prints of a text from outside: no control
// character a terminal would act on, and JSON that reads back as what the program wrote.
#include "command_line.hpp"
#include "fuzz.hpp"
#include "platform/utf8.hpp"
#include "terminal_text.hpp"

namespace {

using namespace zorv;

// No C0 control but those `allowed`, no DEL, no C1 control, and no U+2028 or U+2029 unless `separators`.
bool shows_no_controls(std::string_view printed, std::string_view allowed, bool separators) {
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const auto byte = static_cast<unsigned char>(printed[i]);
        if ((byte < 0x20 && allowed.find(printed[i]) == std::string_view::npos) || byte == 0x7F) return false;
        const auto next = i + 1 < printed.size() ? static_cast<unsigned char>(printed[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
        if (!separators && printed.substr(i, 2) == "\xE2\x80" && i + 2 < printed.size() &&
            (printed[i + 2] == '\xA8' || printed[i + 2] == '\xA9'))
            return false;
    }
    return true;
}

void check_printed(std::string_view text) {
    const std::string shown = invoke::terminal_text(text);
    fuzz::check(platform::valid_utf8(shown) && shows_no_controls(shown, "\n\t", true),
                "a printed text holds no control character but line feeds and tabs");
    // Escaped further, the written JSON still reads as the same value.
    const std::string written = to_json_text(Json(std::string(text)));
    const std::string json = invoke::terminal_json(written);
    fuzz::check(platform::valid_utf8(json) && shows_no_controls(json, "", false),
                "printed JSON holds no control character and no line separator");
    const auto read_back = parse_strict(json);
    fuzz::check(read_back && *read_back == *parse_strict(written), "printed JSON reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text_of(data, size);
    check_printed(input);
    const auto line = invoke::read_command_line(input);
    if (!line) {
        check_printed(line.error());
        return 0;
    }
    if (!*line) return 0;
    const auto& [command, payload] = **line;
    fuzz::check(!command.empty() && command.find_first_of(" \t") == std::string::npos,
                "a command is one word");
    fuzz::check(payload.is_object(), "the payload is an object");
    return 0;
}
