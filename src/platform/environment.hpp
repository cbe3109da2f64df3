#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where this machine keeps what Windows keeps under APPDATA, USERPROFILE and COMPUTERNAME.
namespace zorv::platform {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// The folder that holds per-user application data: APPDATA when set (so a data folder can be pointed
// anywhere, as on Windows), else XDG_DATA_HOME, else ~/.local/share, else the current directory.
std::filesystem::path data_base_dir();

// The user's profile folder: USERPROFILE when set, else HOME, else the current directory.
std::filesystem::path user_profile_dir();

}  // namespace zorv::platform
