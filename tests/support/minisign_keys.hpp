#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A throwaway minisign key pair made by the real minisign program, and signatures made with it.
namespace zorv::test {

class MinisignKey {
  public:
    // Makes a key pair without a password in `folder`. Throws when minisign fails.
    explicit MinisignKey(const std::filesystem::path& folder);

    // The public key as the configuration holds it: Base64 of the whole public-key file.
    std::string config_text() const;
    const std::filesystem::path& secret_key() const { return secret_; }

    // Signs `file` (prehashed unless `legacy`) with `trusted_comment`; gives the .minisig file's text.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "zorv-files test package") const;
    // Signs an update package of `version` as scripts/make-update does: its trusted comment holds minisign's
    // tab-separated fields and the package's version (timestamp, file name, "version:" and the version).
    std::string sign_package(const std::filesystem::path& file, std::string_view version) const;

  private:
    std::filesystem::path public_;
    std::filesystem::path secret_;
};

// Standard Base64 with "=" padding, on one line.
std::string base64(const std::string& bytes);

}  // namespace zorv::test
