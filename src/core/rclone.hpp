#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/child_process.hpp"

// rclone, the program that does all storage work, started as a child for every operation.
//
// Two ways to run it:
//  - run_rclone: the run-to-end call of every short operation (listing, copies, obscure, …): waits for the
//    end and turns the outcome into its output or one failure text;
//  - rclone_command + platform::spawn_child: for the long-running ones (mirror, mount), which read the
//    child's line events themselves and keep its handle to end it:
//
//        auto command = rclone_command("mount", {root, drive, …});
//        if (!command) return fail(command.error());                 // "rclone-sidecar: …"
//        auto child = platform::spawn_child(*command);
//        if (!child) return fail("Kunne ikke starte mount: " + child.error());
//        // child->events.next() … ; child->handle.kill()
namespace zorv {

// The environment variable that points the program at another directory holding `rclone` (tests use it for
// a scripted stand-in); without it, rclone is the file beside the running executable.
inline constexpr const char* RCLONE_DIR_VARIABLE = "ZORV_RCLONE_DIR";

// The rclone program file. Fails only when the executable's own location cannot be found.
Result<std::filesystem::path> rclone_program();

// The child to start for `rclone SUBCOMMAND ARGS…`, each text one argument, unchanged but for one thing.
// This is the one place where an rclone child's environment is made:
//  - RCLONE_CONFIG names a private, empty file (in the data folder) and no other RCLONE_* variable of this
//    process is passed on, so a configuration of the user's own can never change what a command does;
//  - the SFTP shell type and idle limits (a server that stops answering fails the command within about a
//    minute) are set through the environment, so the argument vectors stay as they are;
//  - an argument that names an on-the-fly SFTP remote (the storage remote, ":sftp,host=…,pass=…:path")
//    loses its pass= parameter, which goes to the child as RCLONE_SFTP_PASS instead: a command line can be
//    read by every local user, the environment only by the user, and rclone's error lines then never echo
//    the password either.
// `settings` are more RCLONE_* variables for this child alone (a value naming the storage remote loses its
// password the same way).
// Failure: "rclone-sidecar: " and the cause.
using RcloneSettings = std::vector<std::pair<std::string, std::string>>;
Result<platform::ChildSpec> rclone_command(std::string_view subcommand, std::vector<std::string> args,
                                           RcloneSettings settings = {});

// Whether an output line of rclone is its notice of a setting it found out but could not keep in the empty
// configuration (the server's hash commands, which depend on the server and so are found out on every run).
// Such a notice is never what went wrong, nor anything a person watching a run needs to read.
bool is_unsaved_setting_notice(std::string_view line);

// The source item that an output line of rclone names as passed over while the run still ends with success:
// a link (rclone follows none inside a folder), a pipe, a socket or a device, or one of two files or folders
// in the source that it takes for one (the same letters composed and decomposed), of which it copies only
// the other. Each is a notice "NOTICE: NAME: WHY". None for any other line.
std::optional<std::string> item_passed_over(std::string_view line);

struct RcloneRunOptions {
    // Given to rclone's standard input (then closed).
    std::string input{};
    // How a start failure begins; empty means "rclone SUBCOMMAND feilet: ".
    std::string start_failure{};
    // rclone_command's settings of this run alone.
    RcloneSettings settings{};
};

// What a run of rclone to its end left: the exit code (none when a signal ended it), the standard output,
// and the standard error decoded as UTF-8 (invalid sequences replaced), without rclone's notices of settings
// it could not save in the empty configuration, and trimmed of white space.
struct RcloneRun {
    std::optional<int> exit_code;
    std::string output;
    std::string errors;
};

// Runs rclone to its end, for callers that read more than run_rclone gives: an exit code that means
// something of its own, or what a successful run wrote to its standard error. Fails only when the command
// cannot be made or started (the texts of run_rclone).
Result<RcloneRun> run_rclone_to_end(std::string_view subcommand, std::vector<std::string> args,
                                    const RcloneRunOptions& options = {});

// Runs rclone to its end. Exit code 0: its standard output. Otherwise one failure text:
//  - the command cannot be made: "rclone-sidecar: " and the cause;
//  - rclone cannot be started (a missing program file among the causes): "rclone SUBCOMMAND feilet: " and
//    the cause (or the caller's own start wording);
//  - any exit code but 0, or none (ended by a signal): rclone's standard error, decoded as UTF-8 with
//    invalid sequences replaced and trimmed of white space, even when that leaves nothing. Its notices of
//    settings it could not save in the empty configuration are left out: they are never what went wrong.
// No overall time limit (rclone's idle limits end a call whose server stops answering), no retry of the
// call, no lock: every call is its own process.
Result<std::string> run_rclone(std::string_view subcommand, std::vector<std::string> args,
                               const RcloneRunOptions& options = {});

// A server name that is not UTF-8 is listed with U+FFFD in place of its odd bytes (rclone writes them so)
// and cannot be reached by that text: it would name another item, its twin, or none.
inline constexpr std::string_view NAME_NOT_UTF8 =
    "har tegn som ikke er gyldig UTF-8 på lagringsplassen, og kan ikke brukes herfra.";

// Refuses a path of the storage remote `storage` one of whose segments is also the listed text of a server
// name that is not UTF-8: "«SEGMENT» " and NAME_NOT_UTF8. Only a segment holding U+FFFD can be one, so only
// such a path costs anything (a listing of the folder that holds the segment); a listing that fails lets
// the path through, for the command to fail on its own.
Result<void> require_whole_names(std::string_view storage, std::string_view path);

}  // namespace zorv
