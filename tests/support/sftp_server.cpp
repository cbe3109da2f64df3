#include "support/sftp_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "support/child_lines.hpp"
#include "support/scratch.hpp"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

// The system account sshd logs the tests in as, and where its password is kept (for root alone).
constexpr const char* kOpensshUser = "zorv-sftp";
const fs::path kOpensshAccountDir = "/var/lib/zorv-test-sftp";

std::string random_text(std::size_t length) {
    static constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += kAlphabet[pick(device)];
    return text;
}

// The real rclone with an empty configuration of its own and nothing from the caller's RCLONE_* variables.
platform::ChildSpec real_rclone(const fs::path& config, std::vector<std::string> args) {
    write_file(config, "");
    return {.program = ZORV_TEST_RCLONE,
            .args = std::move(args),
            .env = {{"RCLONE_CONFIG", config.string()}},
            .input = {}};
}

void run_or_throw(platform::ChildSpec spec, const std::string& what) {
    auto output = platform::run_child(spec);
    if (!output) throw std::runtime_error(what + ": " + output.error());
    if (output->exit_code != 0) throw std::runtime_error(what + " failed: " + output->stderr_bytes);
}

// The password of the tests' sshd account, made with the account on the first use on this machine. Every
// server of every test process shares it, so it is set once and never changed while servers run; a lock
// keeps test processes that start at once from making it twice.
std::string openssh_account_password() {
    if (::geteuid() != 0)
        throw std::runtime_error(
            "the OpenSSH test server needs root: it logs in a system account of its own");
    fs::create_directories(kOpensshAccountDir);
    fs::permissions(kOpensshAccountDir, fs::perms::owner_all);
    const int lock = ::open((kOpensshAccountDir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the sshd account");
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    bool set_password = false;
    if (::getpwnam(kOpensshUser) == nullptr) {
        run_or_throw({.program = "/usr/sbin/useradd",
                      .args = {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                               "/usr/sbin/nologin", kOpensshUser},
                      .env = {},
                      .input = {}},
                     "useradd");
        set_password = true;
    }
    const fs::path secret = kOpensshAccountDir / "password";
    std::string password = read_file(secret);
    if (password.empty()) {
        password = random_text(24);
        set_password = true;
    }
    if (set_password) {
        run_or_throw({.program = "/usr/sbin/chpasswd",
                      .args = {},
                      .env = {},
                      .input = std::string(kOpensshUser) + ":" + password + "\n"},
                     "chpasswd");
        const int fd = ::open(secret.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, password.data(), password.size()) != static_cast<ssize_t>(password.size()))
            throw std::runtime_error("cannot keep the sshd account's password");
        ::close(fd);
    }
    return password;
}

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Every process below `pid`, children before their own children.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found = {pid};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "PID (COMMAND) STATE PPID …": the command may hold spaces and parentheses.
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            pid_t parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == found[i])
                found.push_back(std::stoi(name));
        }
    }
    return found;
}

}  // namespace

SftpServerKind sftp_server_kind_from_environment() {
    const char* kind = std::getenv("ZORV_TEST_SFTP_SERVER");
    const std::string_view name = kind != nullptr ? kind : "";
    if (name == "openssh") return SftpServerKind::OpenSsh;
    if (name == "proftpd") return SftpServerKind::ProFtpd;
    return SftpServerKind::Rclone;
}

SftpServer::SftpServer(fs::path root) : SftpServer(std::move(root), sftp_server_kind_from_environment()) {}

SftpServer::SftpServer(fs::path root, SftpServerKind kind, SftpServerOptions options)
    : kind_(kind), root_(std::move(root)) {
    if (options.refuse_renames && kind_ != SftpServerKind::OpenSsh)
        throw std::invalid_argument("only the OpenSSH test server refuses renames");
    fs::create_directories(root_);
    std::string pattern = (fs::temp_directory_path() / "zorv-sftp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    try {
        switch (kind_) {
            case SftpServerKind::Rclone:
                start_rclone();
                break;
            case SftpServerKind::OpenSsh:
                start_openssh(options);
                break;
            case SftpServerKind::ProFtpd:
                start_proftpd();
                break;
        }
    } catch (...) {
        if (process_) (void)process_->kill();
        if (saved_umask_) ::umask(*saved_umask_);
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
        throw;
    }
}

void SftpServer::start_rclone() {
    user_ = "u" + random_text(8);
    password_ = random_text(24);
    // Port 0: the server picks a free port and names it in its log, so two tests never race for one. The
    // user and password go through the environment, like every secret the program hands rclone.
    platform::ChildSpec spec = real_rclone(
        scratch_ / "rclone.conf", {"serve", "sftp", "--addr", "127.0.0.1:0", "--dir-cache-time", "0s",
                                   "--cache-dir", (scratch_ / "cache").string(), root_.string()});
    spec.env.emplace_back("RCLONE_USER", user_);
    spec.env.emplace_back("RCLONE_PASS", password_);
    auto child = platform::spawn_child(spec);
    if (!child) throw std::runtime_error("rclone serve sftp: " + child.error());
    process_ = child->handle;
    static const std::regex kListening(R"(SFTP server listening on 127\.0\.0\.1:(\d+))");
    port_ =
        std::stoi(await_line(child->events, kListening, std::chrono::seconds(30), "rclone serve sftp")[1]);
}

void SftpServer::share_root_with_account() {
    user_ = kOpensshUser;
    password_ = openssh_account_password();
    // The account must reach the folder and own it; what the test makes there itself is open to it.
    saved_umask_ = ::umask(0);
    for (fs::path dir = root_.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        struct stat metadata;
        if (::stat(dir.c_str(), &metadata) == 0 && (metadata.st_mode & S_IXOTH) == 0)
            ::chmod(dir.c_str(), (metadata.st_mode & 07777) | S_IXOTH);
    }
    fs::permissions(root_, fs::perms::all);
    const passwd* account = ::getpwnam(kOpensshUser);
    if (account == nullptr || ::chown(root_.c_str(), account->pw_uid, account->pw_gid) != 0)
        throw std::runtime_error("cannot give the storage folder to the sshd account");
}

void SftpServer::start_openssh(const SftpServerOptions& options) {
    share_root_with_account();
    // sshd's own folder for its unprivileged half; the system's start-up makes it, and nothing here starts
    // the system's sshd. Made here under the umask of 0 above it would be writable by all, which sshd
    // refuses: its modes are set whole.
    fs::create_directories("/run/sshd");
    fs::permissions("/run/sshd", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);

    const fs::path host_key = scratch_ / "host_key";
    run_or_throw({.program = "/usr/bin/ssh-keygen",
                  .args = {"-q", "-t", "ed25519", "-N", "", "-f", host_key.string()},
                  .env = {},
                  .input = {}},
                 "ssh-keygen");

    // A port taken between the look and sshd's bind makes sshd fail: try another.
    std::string log;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        const fs::path config = scratch_ / "sshd_config";
        write_file(config, "ListenAddress 127.0.0.1:" + std::to_string(port_) + "\nHostKey " +
                               host_key.string() +
                               "\n"
                               "PidFile none\n"
                               "UsePAM no\n"
                               "PasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication no\n"
                               "AuthorizedKeysFile none\n"
                               "PermitRootLogin no\n"
                               "AllowUsers " +
                               user_ +
                               "\n"
                               "UseDNS no\n"
                               "MaxStartups 200\n"
                               "MaxSessions 200\n"
                               "ForceCommand internal-sftp -d " +
                               root_.string() + (options.refuse_renames ? " -P rename,posix-rename" : "") +
                               "\nSubsystem sftp internal-sftp\n");
        auto child = platform::spawn_child({.program = "/usr/sbin/sshd",
                                            .args = {"-D", "-e", "-f", config.string()},
                                            .env = {},
                                            .input = {}});
        if (!child) throw std::runtime_error("sshd: " + child.error());
        process_ = child->handle;
        try {
            static const std::regex kListening(R"(Server listening on 127\.0\.0\.1 port (\d+))");
            await_line(child->events, kListening, std::chrono::seconds(30), "sshd");
            return;
        } catch (const std::runtime_error& error) {
            log = error.what();
            (void)process_->kill();
            process_.reset();
        }
    }
    throw std::runtime_error(log);
}

void SftpServer::start_proftpd() {
    share_root_with_account();
    // proftpd refuses a scoreboard in a folder that others may write to.
    const fs::path own = scratch_ / "proftpd";
    fs::create_directories(own);
    fs::permissions(own, fs::perms::owner_all);
    // mod_sftp reads host keys in PEM form only, and no Ed25519 key.
    const fs::path host_key = own / "host_key";
    run_or_throw({.program = "/usr/bin/ssh-keygen",
                  .args = {"-q", "-t", "ecdsa", "-m", "PEM", "-N", "", "-f", host_key.string()},
                  .env = {},
                  .input = {}},
                 "ssh-keygen");

    std::string log;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        const fs::path config = own / "proftpd.conf";
        // SFTP only (the plain FTP server is off: Port 0), bound to loopback alone, the account chrooted to
        // the folder. The master runs as root and each session as the account.
        write_file(config,
                   "ServerType standalone\n"
                   "DefaultServer off\n"
                   "Port 0\n"
                   "SocketBindTight on\n"
                   "UseIPv6 off\n"
                   "User nobody\n"
                   "Group nogroup\n"
                   "PidFile " +
                       (own / "pid").string() +
                       "\n"
                       "ScoreboardFile " +
                       (own / "scoreboard").string() +
                       "\n"
                       "DelayTable none\n"
                       "WtmpLog off\n"
                       "UseReverseDNS off\n"
                       "MaxInstances 200\n"
                       "ModulePath /usr/lib/proftpd\n"
                       "LoadModule mod_sftp.c\n"
                       "<VirtualHost 127.0.0.1>\n"
                       "  Port " +
                       std::to_string(port_) +
                       "\n"
                       "  SFTPEngine on\n"
                       "  SFTPLog " +
                       (own / "sftp.log").string() +
                       "\n"
                       "  SFTPHostKey " +
                       host_key.string() +
                       "\n"
                       "  SFTPAuthMethods password\n"
                       "  AuthOrder mod_auth_unix.c\n"
                       "  RequireValidShell off\n"
                       "  DefaultRoot " +
                       root_.string() +
                       "\n"
                       "  AllowOverwrite on\n"
                       "</VirtualHost>\n");
        auto child = platform::spawn_child({.program = "/usr/sbin/proftpd",
                                            .args = {"--nodaemon", "--config", config.string()},
                                            .env = {},
                                            .input = {}});
        if (!child) throw std::runtime_error("proftpd: " + child.error());
        process_ = child->handle;
        try {
            static const std::regex kStarted(R"(standalone mode STARTUP)");
            await_line(child->events, kStarted, std::chrono::seconds(30), "proftpd");
            return;
        } catch (const std::runtime_error& error) {
            log = error.what();
            (void)process_->kill();
            process_.reset();
        }
    }
    throw std::runtime_error(log);
}

SftpServer::~SftpServer() {
    if (process_) {
        thaw();
        (void)process_->kill();
    }
    if (saved_umask_) ::umask(*saved_umask_);
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

void SftpServer::signal_all(int signal) const {
    // Only while the server runs: once it has ended and been reaped, its pid may be any other process's (a
    // busy machine hands out the same pids again within seconds), and so may its children's.
    if (!process_ || process_->exited()) return;
    for (const pid_t pid : descendants(process_->pid())) ::kill(pid, signal);
}

void SftpServer::freeze() const {
    signal_all(SIGSTOP);
}

void SftpServer::thaw() const {
    signal_all(SIGCONT);
}

void SftpServer::crash() {
    signal_all(SIGKILL);
    // Awaited and forgotten: nothing signals its pid again.
    if (process_) (void)process_->kill();
    process_.reset();
}

std::string obscure_with_real_rclone(const std::string& password) {
    ScratchDir scratch;
    platform::ChildSpec spec = real_rclone(scratch / "rclone.conf", {"obscure", "-"});
    spec.input = password;
    auto output = platform::run_child(spec);
    if (!output || output->exit_code != 0) throw std::runtime_error("rclone obscure failed");
    return trim_white_space(output->stdout_bytes);
}

std::string SftpServer::box_remote() const {
    return ":sftp,host=" + host_ + ",port=" + std::to_string(port_) + ",user=" + user_ +
           ",pass=" + obscure_with_real_rclone(password_) + ":";
}

void store_session_for(const SftpServer& server) {
    store_session_with(server.box_remote());
}

void store_session_with(const std::string& box_remote) {
    StoredSession session;
    session.access_token = "access-" + random_text(16);
    session.refresh_token = "refresh-" + random_text(16);
    session.meta = {.access_exp_ms = now_ms() + 3'600'000,
                    .username = "kari",
                    .email = "kari@example.no",
                    .tier = "medlem",
                    .is_platform_owner = false,
                    .box_remote = box_remote};
    if (auto saved = save_session(session); !saved)
        throw std::runtime_error("save_session: " + saved.error());
}

}  // namespace zorv::test
