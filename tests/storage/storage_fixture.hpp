#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "platform/child_process.hpp"
#include "support/fake_rclone.hpp"
#include "support/memory_credentials.hpp"
#include "support/recording_emitter.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace zorv::test {

// A test of storage commands: a data folder of its own, an in-memory credential store with no session yet,
// the real rclone, recorded on its way by the scripted stand-in, and an application with its state registered
// as the program registers it.
class StorageTest : public ::testing::Test {
  protected:
    StorageTest() { manage_app_state(app); }

    ScratchDir scratch;
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    MemoryCredentials credentials;
    FakeRclone rclone{scratch / "calls", true};
    RecordingEmitter emitter;
    TaskRuntime runtime{2};
    App app{emitter, runtime};

    std::filesystem::path data_dir() const { return scratch / "appdata" / "karvelid"; }

    // The history as the database file holds it, oldest first, each row as "action|target|detail|ok".
    static std::vector<std::string> activity() {
        auto rows = list_activity();
        EXPECT_TRUE(rows) << rows.error();
        std::vector<std::string> lines;
        if (!rows) return lines;
        for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
            lines.push_back(row->action + "|" + row->target + "|" + row->detail + "|" +
                            (row->ok ? "1" : "0"));
        }
        return lines;
    }
};

// The same test signed in, its storage a real SFTP server of its own.
template <class Base>
class SignedIn : public Base {
  protected:
    SftpServer server{this->scratch / "storage"};
    void SetUp() override { store_session_for(server); }

    // Where the server keeps the item at a remote path.
    std::filesystem::path stored(const std::filesystem::path& relative) const {
        return server.root() / relative;
    }
};

using RealStorageTest = SignedIn<StorageTest>;

// The storage remote of the scripted sessions; the stand-in never connects to it.
inline const std::string kFakeRemote = ":sftp,host=127.0.0.1,port=1,user=kari,pass=cGFzcw:";
// What rclone is given for it: the password moves into its environment.
inline const std::string kFakeRemoteArg = ":sftp,host=127.0.0.1,port=1,user=kari:";

inline void store_session_with_remote(const std::string& box_remote) {
    StoredSession session{"access", "refresh",
                          SessionMeta{.access_exp_ms = 1,
                                      .username = "kari",
                                      .email = std::nullopt,
                                      .tier = "medlem",
                                      .is_platform_owner = false,
                                      .box_remote = box_remote}};
    ASSERT_TRUE(save_session(session));
}

// Signed in to a storage that only the scripted rclone answers for: the outcomes the real one cannot show
// on demand, and the exact argument vectors.
class FakeStorageTest : public StorageTest {
  protected:
    FakeRclone fake{scratch / "scripted"};
    void SetUp() override { store_session_with_remote(kFakeRemote); }

    // The argument vectors of every scripted call so far.
    std::vector<std::vector<std::string>> argvs() const {
        std::vector<std::vector<std::string>> all;
        for (const RecordedCall& call : fake.calls()) all.push_back(call.argv);
        return all;
    }
};

// A full local disk on demand: a 1 MiB tmpfs mounted on `dir` (made when missing) for one scope. Needs root,
// as the storage tests do.
class SmallDisk {
  public:
    explicit SmallDisk(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        const auto mount =
            platform::run_child({.program = "/bin/mount",
                                 .args = {"-t", "tmpfs", "-o", "size=1m", "tmpfs", dir_.string()},
                                 .env = {},
                                 .input = {}});
        mounted_ = mount && mount->exit_code == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            (void)platform::run_child(
                {.program = "/bin/umount", .args = {"-l", dir_.string()}, .env = {}, .input = {}});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

// Runs the test from another working folder for one scope.
class ScopedWorkingDir {
  public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() { std::filesystem::current_path(previous_); }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

  private:
    std::filesystem::path previous_;
};

}  // namespace zorv::test
