#pragma once

#include <vector>

#include "core/dispatcher.hpp"

namespace zorv {

class App;

// The rows of the command table whose bodies drive rclone.
std::vector<Command> storage_commands();

// The program's whole command table: what both front ends (the windows and zorv-invoke) dispatch.
std::vector<Command> app_commands();

// Registers the application-long state objects, empty, in their fixed order.
void manage_app_state(App& app);

}  // namespace zorv
