#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "core/files.hpp"
#include "core/telemetry.hpp"
#include "storage/disk_usage.hpp"
#include "storage/drive_prefs.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

// The small state files of the data folder. Each is read only as a regular file of its own within its limit:
// in its place a link (whatever it leads to), a FIFO or an oversized file reads as no file at all, and at
// once. A write never goes through a link or into a FIFO either.
class StateFilesTest : public ::testing::Test {
  protected:
    test::ScratchDir scratch;
    test::ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    fs::path data_dir() const { return scratch / "appdata" / "karvelid"; }

    struct StateFile {
        const char* name;
        std::string content;                // a content that reads otherwise than no file
        std::function<std::string()> read;  // what the program reads
        std::string absent;                 // what it reads without the file
    };

    static std::vector<StateFile> state_files() {
        return {
            {"mount.json", R"({"auto_mount":true,"drive":"M"})",
             [] { return to_json_text(serialize_mount_prefs(load_mount_prefs())); },
             R"({"auto_mount":false,"drive":"L"})"},
            {"telemetry.flag", "off", [] { return telemetry_enabled() ? "on" : "off"; }, "on"},
            {"usage.json", "42", [] { return std::to_string(read_disk_usage()); }, "-1"},
        };
    }
};

TEST_F(StateFilesTest, OnlyARegularFileWithinItsLimitIsRead) {
    fs::create_directories(data_dir());
    const fs::path sound = scratch / "sound";
    const fs::path fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::function<void(const fs::path&, const StateFile&)> stand_ins[] = {
        [&](const fs::path& file, const StateFile&) { fs::create_symlink("/dev/zero", file); },
        [&](const fs::path& file, const StateFile&) { fs::create_symlink(fifo, file); },
        [&](const fs::path& file, const StateFile&) { fs::create_symlink(sound, file); },
        [&](const fs::path& file, const StateFile&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [&](const fs::path& file, const StateFile& state) {
            // Still the sound content to a reader of JSON or of a trimmed text, but over the limit.
            test::write_file(file, state.content + std::string(SMALL_FILE_MAX_BYTES, ' '));
        },
    };
    for (const StateFile& state : state_files()) {
        const fs::path file = data_dir() / state.name;
        test::write_file(file, state.content);
        ASSERT_NE(state.read(), state.absent) << state.name << " as a regular file";
        test::write_file(sound, state.content);
        int kind = 0;
        for (const auto& stand_in : stand_ins) {
            fs::remove(file);
            stand_in(file, state);
            EXPECT_EQ(state.read(), state.absent) << state.name << ", stand-in " << kind++;
        }
        fs::remove(file);
    }
}

TEST_F(StateFilesTest, AWriteNeverGoesThroughALinkOrIntoAFifo) {
    fs::create_directories(data_dir());
    const fs::path target = scratch / "target";
    const std::pair<const char*, std::function<Result<void>()>> writes[] = {
        {"mount.json", [] { return save_mount_prefs(true, "Q"); }},
        {"telemetry.flag", [] { return set_telemetry_enabled(false); }},
    };
    for (const auto& [name, write] : writes) {
        const fs::path file = data_dir() / name;
        test::write_file(target, "the target's own");
        fs::create_symlink(target, file);
        auto written = write();
        ASSERT_FALSE(written) << name;
        EXPECT_NE(written.error().find("symbolic link"), std::string::npos) << written.error();
        EXPECT_EQ(test::read_file(target), "the target's own") << name;
        fs::remove(file);

        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        written = write();
        ASSERT_FALSE(written) << name << " into a FIFO";
        EXPECT_NE(written.error().find("not a regular file"), std::string::npos) << written.error();
        fs::remove(file);
    }
}

}  // namespace
}  // namespace zorv
