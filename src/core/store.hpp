#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

struct sqlite3;

namespace zorv {

// One row of the activity history.
struct ActivityRow {
    std::int64_t id = 0;
    std::int64_t ts_ms = 0;
    std::string action;
    std::string target;
    std::string detail;
    bool ok = false;
};

// The mirror's source folder and exclude patterns.
struct MirrorSettings {
    std::string source_dir;
    std::vector<std::string> excludes;
};

// The exclude patterns in force until the user saves settings of their own.
inline constexpr std::array<std::string_view, 13> DEFAULT_EXCLUDES = {
    "target/**",      "build/**", "node_modules/**", "dist/**",  ".cache/**", ".git/**",   ".svelte-kit/**",
    "__pycache__/**", ".venv/**", "venv/**",         ".next/**", ".DS_Store", "Thumbs.db",
};

// One connection to karvelid.db, closed when it goes out of scope. Each operation opens its own and uses it
// on one thread only.
class Db {
  public:
    explicit Db(sqlite3* handle) : handle_(handle) {}
    Db(Db&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Db& operator=(Db&&) = delete;
    Db(const Db&) = delete;
    ~Db();

    sqlite3* handle() const { return handle_; }
    // The library's text for the connection's last failure.
    std::string last_error() const;

  private:
    sqlite3* handle_;
};

// A fresh connection to the database in the data folder, with both tables present.
Result<Db> open_db();

// Appends one history row stamped with the current time. Best effort: every failure is swallowed.
void log_activity(std::string_view action, std::string_view target, std::string_view detail, bool ok);

// The newest 100 history rows, newest first.
Result<std::vector<ActivityRow>> list_activity();
Result<void> clear_activity();

// The stored mirror settings, or the defaults when there is no readable row (the defaults are not written).
MirrorSettings load_settings(const Db& db);
Result<MirrorSettings> get_settings();
Result<void> store_settings(const std::string& source_dir, const std::vector<std::string>& excludes);

// Where the mirror reads from until the user picks a folder: Documents/prosjekt in the user's profile.
std::filesystem::path default_source_dir();

// Patterns trimmed of white space, empty ones dropped, order and duplicates kept.
std::vector<std::string> normalize_excludes(const std::vector<std::string>& patterns);
// The stored exclude text split into lines (LF or CR LF), trimmed, empty lines dropped.
std::vector<std::string> parse_exclude_lines(std::string_view text);

Json serialize_activity_row(const ActivityRow& row);
Json serialize_mirror_settings(const MirrorSettings& settings);

}  // namespace zorv
