#pragma once

#include <string>
#include <string_view>

// What zorv-invoke prints, made safe for a terminal: texts from outside (a storage name, rclone's words, a
// user's own argument) never reach it as control sequences that would recolour, move or rewrite what is
// shown, and a JSON line stays one line. The history and the pages keep such texts as they are.
namespace zorv::invoke {

// A text printed as it stands (a failure text): line feeds and tabs stay; every other C0 control character
// and DEL is written as \xHH (ESC as \x1b), each C1 control (U+0080 to U+009F) as \uHHHH (CSI as \u009b), and
// bytes that are not well-formed UTF-8 become U+FFFD, as in a JSON answer. Everything else, a backslash too,
// is written unchanged: the form is for reading, and the JSON forms are the exact ones.
std::string terminal_text(std::string_view text);

// A compact JSON text (as to_json_text writes it, which already escapes the C0 controls) with DEL, the C1
// controls and the line and paragraph separators U+2028 and U+2029 escaped as well, as \u007f, \u0080 to
// \u009f, \u2028 and \u2029: it reads back as the same value, shows no control sequence, and is one line also
// for readers that break lines at those characters (Python's str.splitlines, among others).
std::string terminal_json(std::string_view json_text);

}  // namespace zorv::invoke
