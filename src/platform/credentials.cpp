/*
 * Sends each credential call to one backend: the one given to use_credential_backend, else the
 * system store. Reads pass through refuse_unless_text, so a secret that is not UTF-8 becomes a
 * failure. Writes first pass credential_text_fits, which checks UTF-8 form and UTF-16 length.
 */
#include "platform/credentials.hpp"

#include <atomic>

#include "platform/utf8.hpp"

namespace zorv::platform {
namespace {

// Null stands for the system store. The acquire load in backend() pairs with the release store in
// use_credential_backend.
std::atomic<CredentialBackend*> g_backend{nullptr};

CredentialBackend& backend() {
    CredentialBackend* chosen = g_backend.load(std::memory_order_acquire);
    return chosen != nullptr ? *chosen : system_credentials();
}

// The length of well-formed UTF-8 text in UTF-16 code units: one per code point, two above U+FFFF.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    // Example: "é" (C3 A9) counts 1 because A9 is a continuation byte. An emoji starting with F0
    // counts 2. So "é" followed by that emoji gives 3.
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if ((value & 0xC0) != 0x80) ++units;  // the first byte of a code point
        if ((value & 0xF8) == 0xF0) ++units;  // four bytes: a surrogate pair
    }
    return units;
}

// What a caller gets of a stored secret: UTF-8 text, or a failure.
void refuse_unless_text(std::expected<std::string, std::string>& secret) {
    // A failed read keeps its own error text; only a successful read that holds bad UTF-8 is
    // replaced.
    if (secret && !valid_utf8(*secret)) secret = std::unexpected("the stored secret is not UTF-8 text");
}

}  // namespace

std::vector<std::expected<std::string, std::string>> CredentialBackend::read_all(
    std::span<const CredentialEntry> entries) {
    std::vector<std::expected<std::string, std::string>> secrets;
    secrets.reserve(entries.size());
    // One read per entry, in order, so result i belongs to entry i.
    for (const CredentialEntry& entry : entries) secrets.push_back(read(entry));
    return secrets;
}

std::expected<CredentialEntry, std::string> credential_entry(std::string_view service,
                                                             std::string_view account) {
    if (service.empty() || account.empty()) return std::unexpected("empty service or account name");
    return CredentialEntry{std::string(service), std::string(account)};
}

std::expected<std::string, std::string> credential_get(const CredentialEntry& entry) {
    auto secret = backend().read(entry);
    refuse_unless_text(secret);
    return secret;
}

std::vector<std::expected<std::string, std::string>> credential_get_all(
    std::span<const CredentialEntry> entries) {
    auto secrets = backend().read_all(entries);
    // The check runs after the backend's read_all, so a backend that overrides read_all cannot
    // skip it.
    for (auto& secret : secrets) refuse_unless_text(secret);
    return secrets;
}

std::expected<void, std::string> credential_text_fits(std::string_view text) {
    if (!valid_utf8(text)) return std::unexpected("the secret is not UTF-8 text");
    if (utf16_units(text) > CREDENTIAL_MAX_UTF16_UNITS) {
        return std::unexpected(
            "the secret is longer than the store takes (2560 bytes, 1280 UTF-16 code units)");
    }
    return {};
}

std::expected<void, std::string> credential_set(const CredentialEntry& entry, std::string_view text) {
    // When the text is refused, the backend is never called and nothing reaches the store.
    if (auto fits = credential_text_fits(text); !fits) return fits;
    return backend().write(entry, text);
}

std::expected<void, std::string> credential_delete(const CredentialEntry& entry) {
    return backend().remove(entry);
}

void use_credential_backend(CredentialBackend* backend) {
    g_backend.store(backend, std::memory_order_release);
}

}  // namespace zorv::platform
