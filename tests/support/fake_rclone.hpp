#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.hpp"

// tests/fixtures/fake-rclone in place of rclone for one scope, recording every call it gets.
namespace zorv::test {

struct RecordedCall {
    std::vector<std::string> argv;               // the arguments after the program name
    std::map<std::string, std::string> environ;  // its whole environment
    std::string stdin_text;
};

class FakeRclone {
  public:
    // The program runs the fake; with `real` the fake records each call and then runs the real rclone.
    explicit FakeRclone(const std::filesystem::path& log_dir, bool real = false);

    // Sets FAKE_RCLONE_STDOUT, _STDERR and _EXIT for later calls ("signal": killed, no exit code).
    void answer(std::string stdout_text, std::string stderr_text, std::string exit);

    // From now on a `copyto` onto an absolute local path writes `text` there, as a download would.
    void write_copies(std::string text);

    // From now on the real rclone gets these arguments after the program's own (split at spaces): a setting
    // the program does not choose, such as a write-back delay long enough for a test's premise to hold.
    void add_real_arguments(std::string arguments);

    // Every call so far, in the order they started.
    std::vector<RecordedCall> calls() const;

  private:
    std::filesystem::path log_dir_;
    ScopedEnv dir_;
    ScopedEnv log_;
    ScopedEnv real_;
    std::optional<ScopedEnv> stdout_;
    std::optional<ScopedEnv> stderr_;
    std::optional<ScopedEnv> exit_;
    std::optional<ScopedEnv> copy_text_;
    std::optional<ScopedEnv> real_arguments_;
};

// True when `text` occurs in any argument of any call.
bool any_argument_contains(const std::vector<RecordedCall>& calls, const std::string& text);

}  // namespace zorv::test
