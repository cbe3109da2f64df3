#pragma once

#include <vector>

#include "core/dispatcher.hpp"

// The program's commands as both front ends (the windows and zorv-invoke) dispatch them: the whole command
// table, gathered from the rows each subsystem exports, and the application-long state its bodies share.
namespace zorv {

class App;

// Every page command, in the order of the application core's rows and then the storage's.
std::vector<Command> app_commands();

// Registers the application-long state objects, empty, in their fixed order: MirrorState, then MountState,
// then the storage's own (the drag copies' locks, the download counter). They are all the state the program
// keeps for its life.
void manage_app_state(App& app);

}  // namespace zorv
