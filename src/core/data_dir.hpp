#pragma once

#include <filesystem>

namespace zorv {

// The program's per-user data folder ("karvelid" under the platform's application-data folder). Created on
// every call; a folder that cannot be created is not an error here, the next file operation in it reports.
std::filesystem::path app_data_dir();

}  // namespace zorv
