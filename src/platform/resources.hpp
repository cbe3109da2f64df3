#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Where the program is: its own file, and the files that ship beside it (resources/…).
namespace zorv::platform {

// The running program's file, as it was named when the process started. It is read once, before anything
// runs: an update may move or replace the file later, and a restart must start what is installed under this
// name then, not the file this process was loaded from. Fails only when the process cannot see its own file.
std::expected<std::filesystem::path, std::string> program_file();

// ZORV_RESOURCE_DIR when set (tests point it elsewhere), else the program file's folder. Fails only when the
// program's own location cannot be found.
std::expected<std::filesystem::path, std::string> resource_dir();

// `relative` (such as "resources/install-fuse.sh") resolved against the resource directory. Only the
// directory is looked up: whether the file is there shows when it is used.
std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative);

}  // namespace zorv::platform
