#include "storage/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "storage/drive_prefs.hpp"
#include "storage/fuse_driver.hpp"
#include "storage/state.hpp"

namespace zorv {
namespace {

Result<Json> get_mount_prefs(const Args&) {
    return serialize_mount_prefs(load_mount_prefs());
}

Result<Json> set_mount_prefs(const Args& args) {
    if (auto saved = save_mount_prefs(args.flag("autoMount"), args.text("drive")); !saved)
        return fail(saved.error());
    return Json(nullptr);
}

Result<Json> winfsp_installed(const Args&) {
    return Json(winfsp_present());
}

}  // namespace

std::vector<Command> storage_commands() {
    using enum ArgType;
    return {
        {"get_mount_prefs", Runs::Inline, {}, get_mount_prefs},
        {"set_mount_prefs", Runs::Inline, {{"autoMount", Flag}, {"drive", Text}}, set_mount_prefs},
        {"winfsp_installed", Runs::Inline, {}, winfsp_installed},
    };
}

std::vector<Command> app_commands() {
    std::vector<Command> table = core_commands();
    for (Command& command : storage_commands()) table.push_back(std::move(command));
    return table;
}

void manage_app_state(App& app) {
    app.manage<MirrorState>();
    app.manage<MountState>();
}

}  // namespace zorv
