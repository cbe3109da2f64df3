#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.hpp"

// A real SFTP server for tests, on a free loopback port with a user and a password of its own, started by the
// constructor and stopped by the destructor. Three kinds, which do not behave alike:
//  - `rclone serve sftp` of the folder; directory listings are not cached (--dir-cache-time 0s), so files a
//    test writes straight into the folder show at once;
//  - OpenSSH's sshd with its own host key and configuration, internal-sftp rooted at the folder, password
//    login for one system account made for these tests (it needs root);
//  - proftpd's mod_sftp, chrooted to the folder, the same account.
// The storage tests run with each: ZORV_TEST_SFTP_SERVER=openssh picks sshd for the servers made without a
// kind, =proftpd proftpd, anything else rclone.
namespace zorv::test {

enum class SftpServerKind { Rclone, OpenSsh, ProFtpd };

struct SftpServerOptions {
    // The server refuses every rename (sshd only: internal-sftp -P rename,posix-rename), as some servers
    // and some of their quotas do; nothing else changes.
    bool refuse_renames = false;
};

// The kind ZORV_TEST_SFTP_SERVER names.
SftpServerKind sftp_server_kind_from_environment();

class SftpServer {
  public:
    // Serves `root` (created when missing). Throws when the server does not come up within 30 s.
    explicit SftpServer(std::filesystem::path root);
    SftpServer(std::filesystem::path root, SftpServerKind kind, SftpServerOptions options = {});
    ~SftpServer();
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    SftpServerKind kind() const { return kind_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& root() const { return root_; }
    // The server's process, until crash().
    const platform::ChildHandle& process() const { return *process_; }

    // Stops (SIGSTOP) or resumes (SIGCONT) the server and every process it started for its connections: a
    // server that stops answering without closing anything.
    void freeze() const;
    void thaw() const;
    // Kills (SIGKILL) the server and every process it started for its connections: a server that dies in
    // the middle of a transfer. A crashed server is gone: freezing or thawing it does nothing.
    void crash();

    // The storage remote a login would build for this server: ":sftp,host=…,port=…,user=…,pass=OBSCURED:".
    std::string box_remote() const;

  private:
    void start_rclone();
    void start_openssh(const SftpServerOptions& options);
    void start_proftpd();
    // Sends `signal` to the server and every process below it, while it runs.
    void signal_all(int signal) const;
    // Gives the folder to the servers' system account, which must reach it (both sshd and proftpd log in as
    // that account).
    void share_root_with_account();

    SftpServerKind kind_;
    std::filesystem::path root_;
    std::filesystem::path scratch_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::string user_;
    std::string password_;
    std::optional<platform::ChildHandle> process_;
    // sshd's account owns the folder that the test, as root, fills (test::write_file gives what it makes
    // there to the folder's owner): while the server runs, what the test makes otherwise is open to every
    // user (umask 0), and the umask is put back afterwards.
    std::optional<mode_t> saved_umask_;
};

// `password` in rclone's obscured form, made by the real rclone.
std::string obscure_with_real_rclone(const std::string& password);

// Saves a signed-in session (through save_session, into whichever credential store is in use) whose storage
// remote points at `server`, and whose access token is valid for an hour.
void store_session_for(const SftpServer& server);
// The same with the storage remote given, for a test that signs two programs in with the same login.
void store_session_with(const std::string& box_remote);

}  // namespace zorv::test
