#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "core/result.hpp"

// The folder mirror: the mirror settings' source folder synced one way into Sync/<machine name>/<folder name>
// with rclone sync, as a real run or a dry run, its output streamed to the pages as it arrives.
namespace zorv {

class App;

// The machine part of the mirror's target path: COMPUTERNAME, else HOSTNAME, else the host name the system
// reports; trimmed, every "/" and "\" made "-", "PC" when nothing is left.
std::string machine_name();

// The folder part of the target path: the source folder's last named component (local_folder_name), so a
// trailing "/" or "/." is ignored; "mappe" for the root, which has none.
std::string mirror_folder_name(std::string_view source_dir);

// Whether one line of rclone's output stands for one file copied, deleted, or (in a dry run) to be copied.
bool counts_as_file(std::string_view line);

// Runs the mirror to its end and gives rclone's exit code (-1 when it gave none; 2 when it ended with 0 but
// passed over source items, which a line after its own names). Emits "mirror-log" for the start line and for
// every output line, then "mirror-done" with the exit code once the activity row is written. A failure text
// only when no child was started: a second run while one is in progress, and a source item that would land
// under another name, are refused.
Result<std::int32_t> run_mirror(App& app, bool dry_run);

// Ends the running mirror's rclone, if any; the run itself then ends through its own output as usual. The
// child is taken out of MirrorState at once; the kill runs on the task runtime, and the answer comes when it
// is done.
void stop_mirror(App& app, Reply reply);

}  // namespace zorv
