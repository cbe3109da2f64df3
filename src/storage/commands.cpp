#include "storage/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "storage/disk_usage.hpp"
#include "storage/drag.hpp"
#include "storage/drive_prefs.hpp"
#include "storage/fuse_driver.hpp"
#include "storage/listing.hpp"
#include "storage/mirror.hpp"
#include "storage/mount.hpp"
#include "storage/previews.hpp"
#include "storage/remote_ops.hpp"
#include "storage/state.hpp"
#include "storage/transfers.hpp"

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

Result<Json> image_thumb_command(const Args& args) {
    auto url = image_thumb(args.text("path"), args.text("modTime"));
    if (!url) return fail(url.error());
    return Json(*std::move(url));
}

Result<Json> image_full_command(const Args& args) {
    auto url = image_full(args.text("path"));
    if (!url) return fail(url.error());
    return Json(*std::move(url));
}

Result<Json> stage_for_drag_command(const Args& args) {
    return stage_for_drag(args.text("remotePath"), args.flag("isDir"), args.int64("size"));
}

Result<Json> install_winfsp_command(const Args&) {
    if (auto installed = install_winfsp(); !installed) return fail(installed.error());
    return Json(nullptr);
}

Result<Json> run_mirror_command(const Args& args) {
    auto exit_code = run_mirror(args.app(), args.flag("dryRun"));
    if (!exit_code) return fail(exit_code.error());
    return Json(*exit_code);
}

Result<Json> stop_mirror_command(const Args& args) {
    if (auto stopped = stop_mirror(args.app()); !stopped) return fail(stopped.error());
    return Json(nullptr);
}

void mount_drive_command(Args args, Reply reply) {
    mount_drive(args.app(), args.flag("reveal"), std::move(reply));
}

Result<Json> mount_status(const Args& args) {
    auto drive = current_mount_drive(args.app());
    return drive ? Json(*drive) : Json(nullptr);
}

Result<Json> unmount_drive_command(const Args& args) {
    if (auto unmounted = unmount_drive(args.app()); !unmounted) return fail(unmounted.error());
    return Json(nullptr);
}

}  // namespace

std::vector<Command> storage_commands() {
    using enum ArgType;
    return {
        {"get_disk_usage", Runs::Inline, {}, get_disk_usage_command},
        {"refresh_disk_usage", Runs::Task, {{"app", AppHandle}}, refresh_disk_usage_command},
        {"list_remote", Runs::Task, {{"app", AppHandle}, {"path", Text}}, list_remote_command},
        {"create_folder",
         Runs::Task,
         {{"app", AppHandle}, {"path", Text}, {"name", Text}},
         create_folder_command},
        {"ensure_pictures_dir", Runs::Task, {{"app", AppHandle}}, ensure_pictures_dir_command},
        {"rename_remote",
         Runs::Task,
         {{"app", AppHandle}, {"path", Text}, {"newName", Text}},
         rename_remote_command},
        {"delete_remote",
         Runs::Task,
         {{"app", AppHandle}, {"path", Text}, {"isDir", Flag}},
         delete_remote_command},
        {"upload_files",
         Runs::Task,
         {{"app", AppHandle}, {"localPaths", TextList}, {"remoteDir", Text}},
         upload_files_command},
        {"download_file",
         Runs::Task,
         {{"app", AppHandle}, {"remotePath", Text}, {"dest", Text}},
         download_file_command},
        {"get_mount_prefs", Runs::Inline, {}, get_mount_prefs},
        {"set_mount_prefs", Runs::Inline, {{"autoMount", Flag}, {"drive", Text}}, set_mount_prefs},
        {"winfsp_installed", Runs::Inline, {}, winfsp_installed},
        {"image_thumb",
         Runs::Task,
         {{"app", AppHandle}, {"path", Text}, {"modTime", Text}},
         image_thumb_command},
        {"image_full", Runs::Task, {{"app", AppHandle}, {"path", Text}}, image_full_command},
        {"stage_for_drag",
         Runs::Task,
         {{"app", AppHandle}, {"remotePath", Text}, {"isDir", Flag}, {"size", Int64}},
         stage_for_drag_command},
        {"install_winfsp", Runs::Inline, {{"app", AppHandle}}, install_winfsp_command},
        {"run_mirror", Runs::Task, {{"app", AppHandle}, {"dryRun", Flag}}, run_mirror_command},
        {"stop_mirror", Runs::Inline, {{"app", AppHandle}}, stop_mirror_command},
        {"mount_status", Runs::Inline, {{"app", AppHandle}}, mount_status},
        {"mount_drive", Runs::Task, {{"app", AppHandle}, {"reveal", Flag}}, AsyncBody(mount_drive_command)},
        {"unmount_drive", Runs::Inline, {{"app", AppHandle}}, unmount_drive_command},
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
