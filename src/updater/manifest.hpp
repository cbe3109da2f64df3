#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "updater/semver.hpp"

// The update manifest that the update endpoint serves:
//   {"version": "0.1.3", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of the .minisig file>"}, …}}
// or, for one target only, "url" and "signature" directly in place of "platforms".
namespace zorv::updater {

// One downloadable package.
struct PackageEntry {
    std::string url;
    std::string signature;  // Base64 of the whole .minisig file

    friend bool operator==(const PackageEntry&, const PackageEntry&) = default;
};

// The JSON library's destructor takes a nested value apart on a stack it allocates, so clang-tidy 16 sees a
// std::bad_alloc that could leave this aggregate's implicit noexcept destructor. Memory running out there
// ends the program, as anywhere a destructor frees memory; there is nothing to catch it for.
struct Manifest {  // NOLINT(bugprone-exception-escape)
    std::string version_text;
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PackageEntry, std::less<>> platforms;
    std::optional<PackageEntry> single;  // the one-target form
    Json raw;                            // the whole manifest as it came
};

// The most a manifest may hold. It is read before any signature is checked; a real one is a few hundred
// bytes.
inline constexpr std::size_t MANIFEST_MAX_BYTES = 1 << 20;

// Reads a manifest strictly: one JSON object (a key twice is an error) with a valid "version"; "notes" and
// "pub_date" (RFC 3339) texts when present; every platform entry, or the one-target pair, with an http(s)
// "url" and a "signature" text. Any other shape, or a body of more than MANIFEST_MAX_BYTES, is not a
// manifest, and the failure says what is wrong.
Result<Manifest> read_manifest(std::string_view body);

// The package for this program: with `kind` known, the key "<target>-<kind>" first, then "<target>"; in a
// one-target manifest, its one package.
Result<PackageEntry> package_for(const Manifest& manifest, std::string_view target,
                                 std::optional<std::string_view> kind);

}  // namespace zorv::updater
