#pragma once

#include <string_view>

namespace zorv {

// The running program's version, such as "0.1.2": the project's version when the program was built. It is
// the one function of a library of its own, so that a test can link the same program as another version.
std::string_view app_version();

}  // namespace zorv
