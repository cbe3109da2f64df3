#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The desktop around the program: programs found on the search path, and the user's file manager.
namespace zorv::platform {

// The executable file called `name` in the first folder of PATH that holds one.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name);

// Opens the folder in the desktop's file manager (xdg-open, else GIO's default handler) without waiting for
// it. False when neither could be started.
bool reveal_in_file_manager(const std::filesystem::path& folder);

}  // namespace zorv::platform
