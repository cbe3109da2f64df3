/*
 * Points the fake rclone script at a log folder through environment variables held in ScopedEnv
 * members, so they last as long as this object. Further setters replace individual variables to
 * shape the fake's answers. calls() reads back what the fake logged, one numbered folder per call,
 * holding NUL-separated argv and environment files and the stdin text.
 */
#include "support/fake_rclone.hpp"

namespace zorv::test {
namespace {

// Splits at each NUL and keeps only the pieces that a NUL ends. So "a\0b\0" gives {"a","b"}, text
// after the last NUL is dropped, and "" gives nothing.
std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(bytes.substr(start, end - start));
    }
    return parts;
}

}  // namespace

FakeRclone::FakeRclone(const std::filesystem::path& log_dir, bool real)
    : log_dir_(log_dir),
      dir_("ZORV_RCLONE_DIR", ZORV_SOURCE_DIR "/tests/fixtures/fake-rclone"),
      log_("FAKE_RCLONE_LOG", log_dir.string()),
      real_("FAKE_RCLONE_REAL", real ? std::optional<std::string>(ZORV_TEST_RCLONE) : std::nullopt) {
    // The fake writes its call-N folders inside this folder, and calls() reads them from here.
    std::filesystem::create_directories(log_dir);
}

void FakeRclone::answer(std::string stdout_text, std::string stderr_text, std::string exit) {
    // All three are reset before any is set again, so each old ScopedEnv ends before the new one
    // for the same variable begins.
    stdout_.reset();
    stderr_.reset();
    exit_.reset();
    stdout_.emplace("FAKE_RCLONE_STDOUT", std::move(stdout_text));
    stderr_.emplace("FAKE_RCLONE_STDERR", std::move(stderr_text));
    exit_.emplace("FAKE_RCLONE_EXIT", std::move(exit));
}

void FakeRclone::write_copies(std::string text) {
    copy_text_.reset();
    copy_text_.emplace("FAKE_RCLONE_COPY_TEXT", std::move(text));
}

void FakeRclone::add_real_arguments(std::string arguments) {
    real_arguments_.reset();
    real_arguments_.emplace("FAKE_RCLONE_REAL_ARGS", std::move(arguments));
}

std::vector<RecordedCall> FakeRclone::calls() const {
    std::vector<RecordedCall> calls;
    // Call folders are numbered from 1, and reading stops at the first missing number, so a gap
    // hides every later call.
    for (int n = 1; std::filesystem::exists(log_dir_ / ("call-" + std::to_string(n))); ++n) {
        const auto dir = log_dir_ / ("call-" + std::to_string(n));
        RecordedCall call;
        call.argv = split_nul(read_file(dir / "argv"));
        for (const std::string& variable : split_nul(read_file(dir / "environ"))) {
            const auto equals = variable.find('=');
            // Splitting at the first '=' keeps any later '=' in the value: "A=b=c" maps A to
            // "b=c". An entry without '=' maps its whole text to an empty value.
            call.environ[variable.substr(0, equals)] =
                equals == std::string::npos ? "" : variable.substr(equals + 1);
        }
        call.stdin_text = read_file(dir / "stdin");
        calls.push_back(std::move(call));
    }
    return calls;
}

bool any_argument_contains(const std::vector<RecordedCall>& calls, const std::string& text) {
    for (const RecordedCall& call : calls) {
        for (const std::string& arg : call.argv) {
            if (arg.find(text) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace zorv::test
