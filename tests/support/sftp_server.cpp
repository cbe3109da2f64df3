#include "support/sftp_server.hpp"

#include <chrono>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/clock.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "support/child_lines.hpp"
#include "support/scratch.hpp"

namespace zorv::test {
namespace {

std::string random_text(std::size_t length) {
    static constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += kAlphabet[pick(device)];
    return text;
}

// The real rclone with an empty configuration of its own and nothing from the caller's RCLONE_* variables.
platform::ChildSpec real_rclone(const std::filesystem::path& config, std::vector<std::string> args) {
    write_file(config, "");
    return {.program = ZORV_TEST_RCLONE,
            .args = std::move(args),
            .env = {{"RCLONE_CONFIG", config.string()}},
            .input = {}};
}

}  // namespace

SftpServer::SftpServer(std::filesystem::path root)
    : root_(std::move(root)), user_("u" + random_text(8)), password_(random_text(24)) {
    std::filesystem::create_directories(root_);
    std::string pattern = (std::filesystem::temp_directory_path() / "zorv-sftp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;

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

    try {
        static const std::regex kListening(R"(SFTP server listening on 127\.0\.0\.1:(\d+))");
        port_ = std::stoi(
            await_line(child->events, kListening, std::chrono::seconds(30), "rclone serve sftp")[1]);
    } catch (...) {
        (void)process_->kill();
        throw;
    }
}

SftpServer::~SftpServer() {
    if (process_) (void)process_->kill();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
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
    StoredSession session;
    session.access_token = "access-" + random_text(16);
    session.refresh_token = "refresh-" + random_text(16);
    session.meta = {.access_exp_ms = now_ms() + 3'600'000,
                    .username = "kari",
                    .email = "kari@example.no",
                    .tier = "medlem",
                    .is_platform_owner = false,
                    .box_remote = server.box_remote()};
    if (auto saved = save_session(session); !saved)
        throw std::runtime_error("save_session: " + saved.error());
}

}  // namespace zorv::test
