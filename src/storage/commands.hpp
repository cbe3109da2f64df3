#pragma once

#include <vector>

#include "core/dispatcher.hpp"

namespace zorv {

// The rows of the command table whose bodies drive rclone: each command's arguments taken from its call and
// its answer made JSON, around the storage operation that does the work.
std::vector<Command> storage_commands();

}  // namespace zorv
