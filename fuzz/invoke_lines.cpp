// The command lines of `zorv-invoke --stdin`.
#include "command_line.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const auto line = invoke::read_command_line(fuzz::text_of(data, size));
    if (!line || !*line) return 0;
    const auto& [command, payload] = **line;
    fuzz::check(!command.empty() && command.find_first_of(" \t") == std::string::npos,
                "a command is one word");
    fuzz::check(payload.is_object(), "the payload is an object");
    return 0;
}
