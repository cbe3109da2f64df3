/*
 * Keeps secrets in a map held by the object, keyed by service and account, behind the
 * CredentialBackend interface. One mutex guards every read, write and removal, so calls from
 * several threads do not interleave, and nothing outlives the object.
 */
#include <map>
#include <mutex>
#include <utility>

#include "platform/credentials.hpp"

namespace zorv::platform {
namespace {

class MemoryCredentials final : public CredentialBackend {
  public:
    std::expected<std::string, std::string> read(const CredentialEntry& entry) override {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key(entry));
        // An absent pair is reported as an error, not as an empty secret.
        if (found == entries_.end()) return std::unexpected(std::string(kMissing));
        return found->second;
    }

    std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        // Writing a pair that is already stored replaces its secret silently.
        entries_[key(entry)] = std::string(secret);
        return {};
    }

    std::expected<void, std::string> remove(const CredentialEntry& entry) override {
        std::lock_guard lock(mutex_);
        // Erase returns how many keys went, so a second removal of the same pair fails.
        if (entries_.erase(key(entry)) == 0) return std::unexpected(std::string(kMissing));
        return {};
    }

  private:
    static constexpr std::string_view kMissing = "no such entry in the credential store";

    // The pair keeps one account under two services as two separate entries.
    static std::pair<std::string, std::string> key(const CredentialEntry& entry) {
        return {entry.service, entry.account};
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_memory_credentials() {
    return std::make_unique<MemoryCredentials>();
}

}  // namespace zorv::platform
