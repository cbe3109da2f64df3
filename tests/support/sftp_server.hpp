#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.hpp"

// A real SFTP server for tests: `rclone serve sftp` of a folder on a free loopback port, with a user and a
// password of its own, started by the constructor and stopped by the destructor. Directory listings are not
// cached (--dir-cache-time 0s), so files a test writes straight into the folder show at once.
namespace zorv::test {

class SftpServer {
  public:
    // Serves `root` (created when missing). Throws when the server does not come up within 30 s.
    explicit SftpServer(std::filesystem::path root);
    ~SftpServer();
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& root() const { return root_; }
    const platform::ChildHandle& process() const { return *process_; }

    // The storage remote a login would build for this server: ":sftp,host=…,port=…,user=…,pass=OBSCURED:".
    std::string box_remote() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path scratch_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::string user_;
    std::string password_;
    std::optional<platform::ChildHandle> process_;
};

// `password` in rclone's obscured form, made by the real rclone.
std::string obscure_with_real_rclone(const std::string& password);

// Saves a signed-in session (through save_session, into whichever credential store is in use) whose storage
// remote points at `server`, and whose access token is valid for an hour.
void store_session_for(const SftpServer& server);

}  // namespace zorv::test
