#pragma once

#include <vector>

#include "core/dispatcher.hpp"

namespace zorv {

// The rows of the command table whose bodies live in the application core.
std::vector<Command> core_commands();

}  // namespace zorv
