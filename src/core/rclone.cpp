#include "core/rclone.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/resources.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace zorv {
namespace {

constexpr std::string_view kSidecarFailure = "rclone-sidecar: ";

// The empty configuration every rclone child reads. It lives in the data folder, is created for the user
// alone and emptied before every use, so nothing another program wrote into it survives.
Result<std::filesystem::path> empty_rclone_config() {
    std::filesystem::path path = app_data_dir() / "rclone-empty.conf";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return fail("could not prepare an empty rclone configuration at " + path.string() + ": " +
                    std::system_category().message(errno));
    }
    ::close(fd);
    return path;
}

// Settings every child runs with, through its environment so the argument vectors stay as they are.
//  - The SFTP server's shell type: rclone would otherwise find it out on every run and try to save it in the
//    empty configuration, which it cannot, and say so before its real message.
//  - Idle limits: a server that stops answering must fail a command, not hold it. A connection gets 15 s, an
//    operation 20 s without progress; an operation is tried twice (a short glitch on the line passes) and a
//    command once (each whole retry would wait the limits out again). Measured against a server stopped
//    with SIGSTOP: a listing fails after about 40 s, a copy cut mid-way after about 60 s (rclone's own
//    keep-alive ends the connection then); rclone's defaults held them for minutes.
constexpr std::pair<const char*, const char*> kChildSettings[] = {
    {"RCLONE_SFTP_SHELL_TYPE", "unix"}, {"RCLONE_CONTIMEOUT", "15s"}, {"RCLONE_TIMEOUT", "20s"},
    {"RCLONE_LOW_LEVEL_RETRIES", "2"},  {"RCLONE_RETRIES", "1"},
};

}  // namespace

bool is_unsaved_setting_notice(std::string_view line) {
    return line.contains("NOTICE: Can't save config \"") && line.contains("\" for on the fly backend ");
}

std::optional<std::string> item_passed_over(std::string_view line) {
    constexpr std::string_view kNotice = "NOTICE: ";
    constexpr std::string_view kWhys[] = {
        ": Duplicate object found in source - ignoring",
        ": Duplicate directory found in source - ignoring",
        ": Can't follow symlink without -L/--copy-links",
        ": Can't transfer non file/directory",
    };
    const std::size_t notice = line.find(kNotice);
    if (notice == std::string_view::npos) return std::nullopt;
    const std::size_t begin = notice + kNotice.size();
    for (const std::string_view why : kWhys) {
        if (line.ends_with(why) && line.size() >= begin + why.size())
            return std::string(line.substr(begin, line.size() - why.size() - begin));
    }
    return std::nullopt;
}

namespace {

std::string without_unsaved_setting_notices(std::string_view text) {
    std::string kept;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        if (!is_unsaved_setting_notice(line)) kept.append(line);
        text.remove_prefix(line.size());
    }
    return kept;
}

bool is_config_param_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// An on-the-fly SFTP remote with its pass= parameters taken out, read the way rclone reads a connection
// string (":backend,key=value,key='quoted, value':path").
struct SplitRemote {
    std::string remote;
    std::optional<std::string> password;
};

// None when the argument is not an on-the-fly SFTP remote at all; a failure when it starts like one but
// rclone would not read it (it would then print it, password and all, in its error).
Result<std::optional<SplitRemote>> split_sftp_password(const std::string& arg) {
    constexpr std::string_view kPrefix = ":sftp,";
    if (!arg.starts_with(kPrefix)) return std::optional<SplitRemote>();
    const auto unreadable = [] {
        return fail("the storage remote is not a connection string rclone can read");
    };

    SplitRemote split;
    std::size_t kept_from = 0;  // arg[kept_from, …) not yet copied to split.remote
    std::size_t i = kPrefix.size();
    for (;;) {
        const std::size_t param_start = i - 1;  // the "," before the parameter
        while (i < arg.size() && is_config_param_char(arg[i])) ++i;
        if (i >= arg.size() || i == param_start + 1) return unreadable();
        const std::string_view name(arg.data() + param_start + 1, i - param_start - 1);
        std::optional<std::string> value;
        if (arg[i] == '=') {
            ++i;
            if (i < arg.size() && (arg[i] == '\'' || arg[i] == '"')) {
                const char quote = arg[i++];
                std::string unquoted;
                for (;;) {
                    if (i >= arg.size()) return unreadable();
                    if (arg[i] != quote) {
                        unquoted += arg[i++];
                    } else if (i + 1 < arg.size() && arg[i + 1] == quote) {
                        unquoted += quote;
                        i += 2;
                    } else {
                        ++i;
                        break;
                    }
                }
                if (i >= arg.size() || (arg[i] != ',' && arg[i] != ':')) return unreadable();
                value = std::move(unquoted);
            } else {
                const std::size_t value_start = i;
                while (i < arg.size() && arg[i] != ',' && arg[i] != ':') ++i;
                if (i >= arg.size()) return unreadable();
                value = arg.substr(value_start, i - value_start);
            }
        } else if (arg[i] != ',' && arg[i] != ':') {
            return unreadable();
        }
        if (name == "pass") {
            split.remote.append(arg, kept_from, param_start - kept_from);
            kept_from = i;
            split.password = value.value_or("true");
        }
        if (arg[i] == ':') break;
        ++i;  // past the ","
    }
    split.remote.append(arg, kept_from);
    return std::optional<SplitRemote>(std::move(split));
}

}  // namespace

Result<std::filesystem::path> rclone_program() {
    if (auto dir = platform::env_text(RCLONE_DIR_VARIABLE); dir && !dir->empty()) {
        return std::filesystem::path(*dir) / "rclone";
    }
    auto program = platform::program_file();
    if (!program) return fail(program.error());
    return program->parent_path() / "rclone";
}

Result<platform::ChildSpec> rclone_command(std::string_view subcommand, std::vector<std::string> args,
                                           RcloneSettings settings) {
    auto program = rclone_program();
    if (!program) return fail(std::string(kSidecarFailure) + program.error());
    auto config = empty_rclone_config();
    if (!config) return fail(std::string(kSidecarFailure) + config.error());

    platform::ChildSpec spec;
    spec.program = std::move(*program);
    spec.args.reserve(args.size() + 1);
    spec.args.emplace_back(subcommand);
    std::optional<std::string> password;
    // An argument or a setting that names the storage remote: its password goes to the environment.
    const auto without_password = [&password](std::string& text) -> Result<void> {
        auto split = split_sftp_password(text);
        if (!split) return fail(std::string(kSidecarFailure) + split.error());
        if (*split && (*split)->password) {
            if (password && *password != *(*split)->password) {
                return fail(std::string(kSidecarFailure) + "two different storage passwords in one command");
            }
            password = std::move((*split)->password);
            text = std::move((*split)->remote);
        }
        return {};
    };
    for (std::string& arg : args) {
        if (auto kept = without_password(arg); !kept) return fail(kept.error());
        spec.args.push_back(std::move(arg));
    }
    for (auto& [name, value] : settings) {
        if (auto kept = without_password(value); !kept) return fail(kept.error());
    }
    // rclone takes every option from RCLONE_* variables too: none of the user's own reach the child.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("RCLONE_")) {
            spec.env.emplace_back(std::string(variable.substr(0, variable.find('='))), std::nullopt);
        }
    }
    spec.env.emplace_back("RCLONE_CONFIG", config->string());
    for (const auto& [name, value] : kChildSettings) spec.env.emplace_back(name, value);
    for (auto& [name, value] : settings) spec.env.emplace_back(std::move(name), std::move(value));
    if (password) spec.env.emplace_back("RCLONE_SFTP_PASS", std::move(password));
    return spec;
}

Result<RcloneRun> run_rclone_to_end(std::string_view subcommand, std::vector<std::string> args,
                                    const RcloneRunOptions& options) {
    auto command = rclone_command(subcommand, std::move(args), options.settings);
    if (!command) return fail(command.error());
    command->input = options.input;
    auto output = platform::run_child(*command);
    if (!output) {
        const std::string wording = options.start_failure.empty()
                                        ? "rclone " + std::string(subcommand) + " feilet: "
                                        : options.start_failure;
        return fail(wording + output.error());
    }
    return RcloneRun{
        output->exit_code, std::move(output->stdout_bytes),
        trim_white_space(without_unsaved_setting_notices(platform::decode_lossy(output->stderr_bytes)))};
}

Result<std::string> run_rclone(std::string_view subcommand, std::vector<std::string> args,
                               const RcloneRunOptions& options) {
    auto run = run_rclone_to_end(subcommand, std::move(args), options);
    if (!run) return fail(run.error());
    if (run->exit_code == 0) return std::move(run->output);
    return fail(std::move(run->errors));
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether the folder listed by rclone lsjson (its output as written) holds an item whose name is `name` once
// its bytes that are not UTF-8 are replaced. rclone writes such a byte as the escape \ufffd, where a real
// U+FFFD stands as its three bytes; its JSON is compact, so each item's name follows "Name":".
bool holds_odd_name(std::string_view listing, std::string_view name) {
    constexpr std::string_view kKey = "\"Name\":\"";
    for (std::size_t at = listing.find(kKey); at != std::string_view::npos; at = listing.find(kKey, at)) {
        const std::size_t begin = at + kKey.size() - 1;
        std::size_t end = begin + 1;
        while (end < listing.size() && listing[end] != '"') end += listing[end] == '\\' ? 2 : 1;
        if (end >= listing.size()) return false;
        const std::string_view token = listing.substr(begin, end + 1 - begin);
        at = end;
        if (!token.contains("\\ufffd") && !token.contains("\\uFFFD")) continue;
        auto decoded = parse_json(token);
        if (decoded && decoded->is_string() && decoded->get<std::string>() == name) return true;
    }
    return false;
}

}  // namespace

Result<void> require_whole_names(std::string_view storage, std::string_view path) {
    if (!path.contains(kReplacement)) return {};
    std::size_t folder_end = 0;  // path[0, folder_end) is the folder holding the segment looked at
    while (folder_end <= path.size()) {
        const std::size_t begin = folder_end == 0 ? 0 : folder_end + 1;
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const std::string_view segment = path.substr(begin, end - begin);
        if (segment.contains(kReplacement)) {
            auto listed =
                run_rclone("lsjson", {std::string(storage) + std::string(path.substr(0, folder_end))});
            if (listed && holds_odd_name(*listed, segment))
                return fail("«" + std::string(segment) + "» " + std::string(NAME_NOT_UTF8));
        }
        if (end == path.size()) break;
        folder_end = end;
    }
    return {};
}

}  // namespace zorv
