/*
 * Checks two path helpers against tables of inputs: rclone_local_path prefixes relative paths with
 * "./" so rclone never reads them as a flag or a remote, leaving absolute and empty paths alone,
 * and local_folder_name yields the last named component, resolving "." and "..".
 */
#include "storage/local_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorv {
namespace {

namespace fs = std::filesystem;

TEST(LocalPaths, NeverReadAsAFlagOrARemote) {
    const struct {
        const char* given;
        const char* passed;
    } cases[] = {
        {"-v", "./-v"},
        {"--config=/etc/x", "./--config=/etc/x"},
        {"x:y", "./x:y"},
        {":sftp:", "./:sftp:"},
        {"a.pdf", "./a.pdf"},
        {"./a.pdf", "././a.pdf"},
        {"/home/kari/x:y", "/home/kari/x:y"},
        {"", ""},
    };
    // Even "./a.pdf" gets another "./": every relative path is prefixed, not only the risky ones.
    for (const auto& c : cases) EXPECT_EQ(rclone_local_path(c.given), c.passed) << c.given;
}

TEST(LocalPaths, AFoldersNameIsItsLastNamedComponent) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/u/ferie", "ferie"},
        {"/home/u/ferie/", "ferie"},
        {"/home/u/ferie//", "ferie"},
        {"/home/u/ferie/.", "ferie"},
        {"/home/u/ferie/..", "u"},
        {"/", ""},
        {"//", ""},
        {"/home/u/\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(local_folder_name(c.path), c.name) << c.path;
    // "." resolves against the test's working directory, so the expected name is computed.
    EXPECT_EQ(local_folder_name("."), fs::current_path().filename().string());
}

}  // namespace
}  // namespace zorv
