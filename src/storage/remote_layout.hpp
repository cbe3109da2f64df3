#pragma once

#include <string_view>

namespace zorv {

// The storage's top folder for mirrors: Sync/<machine name>/<source folder name>. It is never deleted.
inline constexpr std::string_view SYNC_ROOT = "Sync";

}  // namespace zorv
