#include "support/scratch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zorv::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // What is made below the first folder that exists on the way takes that folder's owner: a storage served
    // as an account of its own belongs to that account, as everything on a real server does (sshd's account
    // may not set the times of a file the test made as root).
    std::filesystem::path existing = path.parent_path();
    while (!existing.empty() && !std::filesystem::exists(existing)) existing = existing.parent_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;

    struct stat owner;
    if (existing.empty() || ::stat(existing.c_str(), &owner) != 0 || owner.st_uid == ::geteuid()) return;
    for (std::filesystem::path made = path; made != existing; made = made.parent_path()) {
        if (::chown(made.c_str(), owner.st_uid, owner.st_gid) != 0)
            throw std::runtime_error("chown " + made.string() + " failed");
    }
}

}  // namespace zorv::test
