/*
 * Builds the full page command table and registers the state its commands share: app_commands puts
 * the core's rows before the storage's, and manage_app_state registers four state types in a fixed
 * order.
 */
#include "commands/table.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "storage/commands.hpp"
#include "storage/drag.hpp"
#include "storage/previews.hpp"
#include "storage/state.hpp"

namespace zorv {

std::vector<Command> app_commands() {
    std::vector<Command> table = core_commands();
    for (Command& command : storage_commands()) table.push_back(std::move(command));
    return table;
}

void manage_app_state(App& app) {
    app.manage<MirrorState>();
    app.manage<MountState>();
    app.manage<DragCopyLocks>();
    app.manage<DownloadCounter>();
}

}  // namespace zorv
