#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_rclone.hpp"
#include "support/memory_credentials.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace zorv::test {

// A test of storage commands: a data folder of its own, an in-memory credential store with no session yet,
// and the real rclone, recorded on its way by the scripted stand-in.
class StorageTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    MemoryCredentials credentials;
    FakeRclone rclone{scratch / "calls", true};

    std::filesystem::path data_dir() const { return scratch / "appdata" / "karvelid"; }
};

// The same test signed in, its storage a real SFTP server of its own.
template <class Base>
class SignedIn : public Base {
  protected:
    SftpServer server{this->scratch / "storage"};
    void SetUp() override { store_session_for(server); }
};

}  // namespace zorv::test
