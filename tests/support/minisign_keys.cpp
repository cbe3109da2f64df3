#include "support/minisign_keys.hpp"

#include <sodium.h>

#include <stdexcept>

#include "platform/child_process.hpp"
#include "support/scratch.hpp"

namespace zorv::test {
namespace {

void run_minisign(std::vector<std::string> args) {
    auto ran =
        platform::run_child({.program = ZORV_TEST_MINISIGN, .args = std::move(args), .env = {}, .input = {}});
    if (!ran || ran->exit_code != 0)
        throw std::runtime_error("minisign failed: " +
                                 (ran ? ran->stderr_bytes + ran->stdout_bytes : ran.error()));
}

}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& folder)
    : public_(folder / "test.pub"), secret_(folder / "test.key") {
    std::filesystem::create_directories(folder);
    // minisign writes the key id in its comment line without leading zeros, so one key in sixteen has a
    // shorter line; the maker's key, like the configured key's fixed form, names all sixteen digits. -f: over
    // the last.
    do {
        run_minisign({"-G", "-f", "-W", "-p", public_.string(), "-s", secret_.string()});
    } while (read_file(public_).find('\n') != 55);
}

std::string MinisignKey::config_text() const {
    return base64(read_file(public_));
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
    const std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> args{
        "-S", "-s", secret_.string(), "-m", file.string(), "-x", signature.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run_minisign(std::move(args));
    return read_file(signature);
}

std::string MinisignKey::sign_package(const std::filesystem::path& file, std::string_view version) const {
    return sign(
        file, false,
        "timestamp:1700000000\tfile:" + file.filename().string() + "\tversion:" + std::string(version));
}

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace zorv::test
