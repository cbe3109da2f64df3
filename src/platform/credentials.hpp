#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The system's credential store: secret texts kept per user under a service and an account name. Here that
// is the Secret Service (gnome-keyring and kin) through libsecret; tests put an in-memory store in its place.
namespace zorv::platform {

// One entry of the store. Making it touches nothing in the store.
struct CredentialEntry {
    std::string service;
    std::string account;
};

// The most secret text one entry takes, in UTF-16 code units (2560 bytes as UTF-16): a longer text is
// refused on every backend alike, so the same input fails the same way on every system.
inline constexpr std::size_t CREDENTIAL_MAX_UTF16_UNITS = 1280;

std::expected<CredentialEntry, std::string> credential_entry(std::string_view service,
                                                             std::string_view account);
// The stored text. A missing entry is a failure, and so is a secret that is not UTF-8 text.
std::expected<std::string, std::string> credential_get(const CredentialEntry& entry);
// The texts of several entries, in their order, each with its own failure as credential_get gives it. The
// store is asked for all of them at once: one exchange instead of one per entry.
std::vector<std::expected<std::string, std::string>> credential_get_all(
    std::span<const CredentialEntry> entries);
// Creates the entry or replaces its text.
std::expected<void, std::string> credential_set(const CredentialEntry& entry, std::string_view text);
// Whether credential_set would take the text on length and form (it may still fail in the store): the same
// failure text it would give, found before anything is written.
std::expected<void, std::string> credential_text_fits(std::string_view text);
// Removes the entry. A missing entry is a failure.
std::expected<void, std::string> credential_delete(const CredentialEntry& entry);

// Where the entries are kept. Every failure is the store's own text.
class CredentialBackend {
  public:
    virtual ~CredentialBackend() = default;
    virtual std::expected<std::string, std::string> read(const CredentialEntry& entry) = 0;
    // The entries in their order; one by one unless the store can do better.
    virtual std::vector<std::expected<std::string, std::string>> read_all(
        std::span<const CredentialEntry> entries);
    virtual std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) = 0;
    virtual std::expected<void, std::string> remove(const CredentialEntry& entry) = 0;
};

// The system's store (libsecret). Every call gives up after the credential time-out, so a keyring that
// never answers (locked with no one to unlock it, or hung) fails with a text instead of hanging the caller.
CredentialBackend& system_credentials();
void set_credential_timeout(std::chrono::milliseconds timeout);
inline constexpr std::chrono::milliseconds DEFAULT_CREDENTIAL_TIMEOUT = std::chrono::seconds(20);

// Entries in this process's memory only: for tests.
std::unique_ptr<CredentialBackend> make_memory_credentials();

// Puts `backend` in place of the system's store for every later call; nullptr puts the system's store back.
// The backend must outlive its use. Meant for tests, before any call runs.
void use_credential_backend(CredentialBackend* backend);

}  // namespace zorv::platform
