/*
 * Builds the storage rows of the command table, each tying a command name to a body that unpacks
 * its arguments from Args, calls one storage operation and turns what it answers into Json.
 * Operations that answer nothing become JSON null through null_or_failure, while those that answer
 * a value have it wrapped, and a failure's text passes on unchanged through fail. Three bodies
 * (stop_mirror, mount_drive, unmount_drive) take a Reply and hand it on, answering later through
 * it rather than by return, and are wrapped in AsyncBody. In each row the argument names a body
 * reads are ones the row declares with their type.
 */
#include "storage/commands.hpp"

#include "storage/disk_usage.hpp"
#include "storage/drag.hpp"
#include "storage/drive_prefs.hpp"
#include "storage/fuse_driver.hpp"
#include "storage/listing.hpp"
#include "storage/mirror.hpp"
#include "storage/mount.hpp"
#include "storage/previews.hpp"
#include "storage/remote_ops.hpp"
#include "storage/transfers.hpp"

namespace zorv {
namespace {

// A success without a value answers JSON null, and a failure keeps the operation's own error text.
Result<Json> null_or_failure(const Result<void>& done) {
    if (!done) return fail(done.error());
    return Json(nullptr);
}

// Never fails: read_disk_usage gives the stored figure or -1, so the page has a number at once
// without measuring.
Result<Json> get_disk_usage(const Args&) {
    return Json(read_disk_usage());
}

// Measures anew with rclone size, which also stores the figure, and answers the byte count itself.
Result<Json> refresh_disk_usage_command(const Args&) {
    auto bytes = refresh_disk_usage();
    if (!bytes) return fail(bytes.error());
    return Json(*bytes);
}

Result<Json> list_remote_command(const Args& args) {
    return list_remote_json(args.text("path"));
}

Result<Json> create_folder_command(const Args& args) {
    return null_or_failure(create_folder(args.text("path"), args.text("name")));
}

Result<Json> ensure_pictures_dir_command(const Args&) {
    return null_or_failure(ensure_pictures_dir());
}

Result<Json> rename_remote_command(const Args& args) {
    return null_or_failure(rename_remote(args.text("path"), args.text("newName")));
}

Result<Json> delete_remote_command(const Args& args) {
    return null_or_failure(delete_remote(args.text("path"), args.flag("isDir")));
}

// The answer is the whole count upload_files reports, not null like the other file operations.
Result<Json> upload_files_command(const Args& args) {
    auto count = upload_files(args.text_list("localPaths"), args.text("remoteDir"));
    if (!count) return fail(count.error());
    return Json(*count);
}

Result<Json> download_file_command(const Args& args) {
    return null_or_failure(download_file(args.text("remotePath"), args.text("dest")));
}

Result<Json> get_mount_prefs(const Args&) {
    return serialize_mount_prefs(load_mount_prefs());
}

Result<Json> set_mount_prefs(const Args& args) {
    return null_or_failure(save_mount_prefs(args.flag("autoMount"), args.text("drive")));
}

Result<Json> winfsp_installed(const Args&) {
    return Json(winfsp_present());
}

// The URL text is moved into the Json, since it can be large (a data URL carries the picture's
// bytes).
Result<Json> image_thumb_command(const Args& args) {
    auto url = image_thumb(args.app(), args.text("path"), args.text("modTime"));
    if (!url) return fail(url.error());
    return Json(*std::move(url));
}

Result<Json> image_full_command(const Args& args) {
    auto url = image_full(args.app(), args.text("path"));
    if (!url) return fail(url.error());
    return Json(*std::move(url));
}

// stage_for_drag already answers Json (the staged file and the icon as paths), so its result
// passes through as is.
Result<Json> stage_for_drag_command(const Args& args) {
    return stage_for_drag(args.app(), args.text("remotePath"), args.flag("isDir"), args.int64("size"));
}

Result<Json> install_winfsp_command(const Args&) {
    return null_or_failure(install_winfsp());
}

// The answer is the exit code of the mirror run, and a dry run is asked for by the flag alone.
Result<Json> run_mirror_command(const Args& args) {
    auto exit_code = run_mirror(args.app(), args.flag("dryRun"));
    if (!exit_code) return fail(exit_code.error());
    return Json(*exit_code);
}

// Args is taken by value and the reply moved on: stop_mirror answers through it, possibly after
// this body has returned.
void stop_mirror_command(Args args, Reply reply) {
    stop_mirror(args.app(), std::move(reply));
}

void mount_drive_command(Args args, Reply reply) {
    mount_drive(args.app(), args.flag("reveal"), std::move(reply));
}

// JSON null when current_mount_drive has no drive, else the drive it names.
Result<Json> mount_status(const Args& args) {
    auto drive = current_mount_drive(args.app());
    return drive ? Json(*drive) : Json(nullptr);
}

void unmount_drive_command(Args args, Reply reply) {
    unmount_drive(args.app(), std::move(reply));
}

}  // namespace

// A row may declare "app" while its body reads nothing from Args (refresh_disk_usage,
// ensure_pictures_dir), and rows with an empty argument list have bodies that read no argument.
std::vector<Command> storage_commands() {
    using enum ArgType;
    return {
        {"get_disk_usage", Runs::Inline, {}, get_disk_usage},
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
        {"image_thumb",
         Runs::Task,
         {{"app", AppHandle}, {"path", Text}, {"modTime", Text}},
         image_thumb_command},
        {"image_full", Runs::Task, {{"app", AppHandle}, {"path", Text}}, image_full_command},
        {"stage_for_drag",
         Runs::Task,
         {{"app", AppHandle}, {"remotePath", Text}, {"isDir", Flag}, {"size", Int64}},
         stage_for_drag_command},
        {"run_mirror", Runs::Task, {{"app", AppHandle}, {"dryRun", Flag}}, run_mirror_command},
        {"stop_mirror", Runs::Inline, {{"app", AppHandle}}, AsyncBody(stop_mirror_command)},
        {"mount_status", Runs::Inline, {{"app", AppHandle}}, mount_status},
        {"mount_drive", Runs::Task, {{"app", AppHandle}, {"reveal", Flag}}, AsyncBody(mount_drive_command)},
        {"unmount_drive", Runs::Inline, {{"app", AppHandle}}, AsyncBody(unmount_drive_command)},
        {"get_mount_prefs", Runs::Inline, {}, get_mount_prefs},
        {"set_mount_prefs", Runs::Inline, {{"autoMount", Flag}, {"drive", Text}}, set_mount_prefs},
        {"winfsp_installed", Runs::Inline, {}, winfsp_installed},
        {"install_winfsp", Runs::Inline, {{"app", AppHandle}}, install_winfsp_command},
    };
}

}  // namespace zorv
