#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The program's resource directory: the files that ship beside the executable (resources/…).
namespace zorv::platform {

// ZORV_RESOURCE_DIR when set (tests point it elsewhere), else the running executable's folder. Fails only
// when the executable's own location cannot be found.
std::expected<std::filesystem::path, std::string> resource_dir();

// `relative` (such as "resources/install-fuse.sh") resolved against the resource directory. Only the
// directory is looked up: whether the file is there shows when it is used.
std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative);

}  // namespace zorv::platform
