/*
 * Makes a temporary folder the first time it is called in a process, points APPDATA at it and
 * removes it when the process exits; each later call returns the same path.
 */
#include "fuzz.hpp"

#include <stdlib.h>

#include <system_error>

namespace zorv::fuzz {
namespace {

// Function-local static; it stays empty until the first call creates the folder.
std::filesystem::path& made_folder() {
    static std::filesystem::path folder;
    return folder;
}

void remove_made_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(made_folder(), ignored);
}

}  // namespace

std::filesystem::path own_data_folder() {
    if (made_folder().empty()) {
        std::string name = (std::filesystem::temp_directory_path() / "zorv-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside name's own buffer; if it fails the run aborts.
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("no scratch folder for the fuzz target");
            std::abort();
        }
        made_folder() = name;
        ::setenv("APPDATA", name.c_str(), 1);
        // Registered only once, since only the first call reaches here.
        std::atexit(remove_made_folder);
    }
    return made_folder();
}

}  // namespace zorv::fuzz
