#include "core/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace zorv {
namespace {

constexpr const char* kCreateActivity =
    "CREATE TABLE IF NOT EXISTS activity (\n"
    "            id      INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            ts_ms   INTEGER NOT NULL,\n"
    "            action  TEXT NOT NULL,\n"
    "            target  TEXT NOT NULL,\n"
    "            detail  TEXT NOT NULL,\n"
    "            ok      INTEGER NOT NULL\n"
    "        )";

constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "            id          INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "            source_dir  TEXT NOT NULL,\n"
    "            excludes    TEXT NOT NULL\n"
    "        )";

constexpr const char* kInsertActivity =
    "INSERT INTO activity (ts_ms, action, target, detail, ok)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr const char* kSelectActivity =
    "SELECT id, ts_ms, action, target, detail, ok\n"
    "             FROM activity ORDER BY ts_ms DESC LIMIT 100";

constexpr const char* kDeleteActivity = "DELETE FROM activity";

constexpr const char* kSelectSettings = "SELECT source_dir, excludes FROM settings WHERE id = 1";

constexpr const char* kUpsertSettings =
    "INSERT INTO settings (id, source_dir, excludes) VALUES (1, ?1, ?2)\n"
    "         ON CONFLICT(id) DO UPDATE SET source_dir = ?1, excludes = ?2";

// A prepared statement, finalized when it goes out of scope.
class Statement {
  public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(handle_); }

    bool prepare(const Db& db, const char* sql) {
        return sqlite3_prepare_v2(db.handle(), sql, -1, &handle_, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return handle_; }

    // An empty view may have no data at all, which SQLite would bind as NULL: it is bound as an empty text.
    void bind_text(int index, std::string_view text) {
        sqlite3_bind_text(handle_, index, text.data() != nullptr ? text.data() : "",
                          static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

    // Steps a statement that returns no rows.
    bool run() { return sqlite3_step(handle_) == SQLITE_DONE; }

  private:
    sqlite3_stmt* handle_ = nullptr;
};

bool execute(const Db& db, const char* sql) {
    return sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

constexpr int kBusyTimeoutMs = 5000;

// How long the write-ahead log may grow before the connection that made it that long copies it into the
// database file and empties it: about a hundred history rows, 800 KiB, which every first connection of a
// process reads once.
constexpr int kCheckpointFrames = 200;

// Called after every commit that wrote to the log, with its length in pages.
int checkpoint_when_long(void*, sqlite3* handle, const char* database, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    // A reader still in the log makes it give up at once rather than hold the writer; a later commit tries
    // again.
    sqlite3_busy_timeout(handle, 0);
    sqlite3_wal_checkpoint_v2(handle, database, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    return SQLITE_OK;
}

// A history row is written after every storage command, while the user waits for its answer. In SQLite's
// default mode (a rollback journal, synchronous FULL) each row cost four syncs to disk: tens of milliseconds
// on a busy disk. In write-ahead-log mode with synchronous NORMAL a commit is one write into the log, with
// no sync: a row that was written is in the system's cache before the command answers and so survives a
// crash of the program; a power loss may take the rows of the last moments, never the database (the log is
// synced before it is copied into the file, and the file after). The file stays a plain SQLite database
// that every SQLite since 3.7 reads (with its -wal and -shm beside it).
//
// Every operation opens its own connection, and the last one to close would copy the log into the file,
// with two syncs: that is turned off, and checkpoint_when_long keeps the log short instead. Where the log
// cannot be used (a file system without shared memory), the database stays in its default mode.
void use_write_ahead_log(const Db& db) {
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    Statement mode;
    if (!mode.prepare(db, "PRAGMA journal_mode=WAL") || sqlite3_step(mode.get()) != SQLITE_ROW) return;
    const auto* chosen = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
    if (chosen == nullptr || std::string_view(chosen) != "wal") return;
    execute(db, "PRAGMA synchronous=NORMAL");
    sqlite3_wal_hook(db.handle(), checkpoint_when_long, nullptr);
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// Column readers that, like a typed row mapper, refuse a value stored with another type.
Result<std::int64_t> integer_column(sqlite3_stmt* row, int index) {
    const int type = sqlite3_column_type(row, index);
    if (type != SQLITE_INTEGER) {
        return fail(std::string("Invalid column type ") + type_name(type) +
                    " at index: " + std::to_string(index) + ", name: " + sqlite3_column_name(row, index));
    }
    return sqlite3_column_int64(row, index);
}

Result<std::string> text_column(sqlite3_stmt* row, int index) {
    const int type = sqlite3_column_type(row, index);
    if (type != SQLITE_TEXT) {
        return fail(std::string("Invalid column type ") + type_name(type) +
                    " at index: " + std::to_string(index) + ", name: " + sqlite3_column_name(row, index));
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
    std::string text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
    if (!platform::valid_utf8(text)) return fail("invalid UTF-8 in column " + std::to_string(index));
    return text;
}

Result<ActivityRow> read_activity_row(sqlite3_stmt* row) {
    ActivityRow activity;
    auto id = integer_column(row, 0);
    if (!id) return fail(id.error());
    auto ts_ms = integer_column(row, 1);
    if (!ts_ms) return fail(ts_ms.error());
    auto action = text_column(row, 2);
    if (!action) return fail(action.error());
    auto target = text_column(row, 3);
    if (!target) return fail(target.error());
    auto detail = text_column(row, 4);
    if (!detail) return fail(detail.error());
    auto ok = integer_column(row, 5);
    if (!ok) return fail(ok.error());
    return ActivityRow{*id, *ts_ms, std::move(*action), std::move(*target), std::move(*detail), *ok != 0};
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

Db::~Db() {
    sqlite3_close(handle_);
}

std::string Db::last_error() const {
    return sqlite3_errmsg(handle_);
}

Result<Db> open_db() {
    const std::filesystem::path path = app_data_dir() / "karvelid.db";
    // File names and folders in the history are the user's business alone; SQLite would make the file with
    // 0644, and gives its journals the database's mode.
    if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
        (void)::fchmod(fd, 0600);
        ::close(fd);
    }
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int status = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    Db db(handle);
    if (status != SQLITE_OK) {
        return fail("Kunne ikke åpne database: " +
                    (handle ? db.last_error() : std::string(sqlite3_errstr(status))));
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    use_write_ahead_log(db);
    if (!execute(db, kCreateActivity)) return fail("Kunne ikke lage activity-tabell: " + db.last_error());
    if (!execute(db, kCreateSettings)) return fail("Kunne ikke lage settings-tabell: " + db.last_error());
    return db;
}

void log_activity(std::string_view action, std::string_view target, std::string_view detail, bool ok) {
    auto db = open_db();
    if (!db) return;
    Statement insert;
    if (!insert.prepare(*db, kInsertActivity)) return;
    sqlite3_bind_int64(insert.get(), 1, now_ms());
    insert.bind_text(2, action);
    insert.bind_text(3, target);
    insert.bind_text(4, detail);
    sqlite3_bind_int(insert.get(), 5, ok ? 1 : 0);
    insert.run();
}

Result<std::vector<ActivityRow>> list_activity() {
    auto db = open_db();
    if (!db) return fail(db.error());
    Statement select;
    if (!select.prepare(*db, kSelectActivity)) return fail("Spørring feilet: " + db->last_error());

    std::vector<ActivityRow> rows;
    for (;;) {
        const int status = sqlite3_step(select.get());
        if (status == SQLITE_DONE) break;
        if (status != SQLITE_ROW) return fail("Rad-feil: " + db->last_error());
        auto row = read_activity_row(select.get());
        if (!row) return fail("Rad-feil: " + row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

Result<void> clear_activity() {
    auto db = open_db();
    if (!db) return fail(db.error());
    if (!execute(*db, kDeleteActivity)) return fail("Kunne ikke tømme: " + db->last_error());
    return {};
}

MirrorSettings load_settings(const Db& db) {
    Statement select;
    if (select.prepare(db, kSelectSettings) && sqlite3_step(select.get()) == SQLITE_ROW) {
        auto source_dir = text_column(select.get(), 0);
        auto excludes = text_column(select.get(), 1);
        if (source_dir && excludes) return {std::move(*source_dir), parse_exclude_lines(*excludes)};
    }
    return {platform::decode_lossy(default_source_dir().string()),
            std::vector<std::string>(DEFAULT_EXCLUDES.begin(), DEFAULT_EXCLUDES.end())};
}

Result<MirrorSettings> get_settings() {
    auto db = open_db();
    if (!db) return fail(db.error());
    return load_settings(*db);
}

Result<void> store_settings(const std::string& source_dir, const std::vector<std::string>& excludes) {
    auto db = open_db();
    if (!db) return fail(db.error());
    Statement upsert;
    if (!upsert.prepare(*db, kUpsertSettings))
        return fail("Kunne ikke lagre innstillinger: " + db->last_error());
    upsert.bind_text(1, source_dir);
    upsert.bind_text(2, join_lines(normalize_excludes(excludes)));
    if (!upsert.run()) return fail("Kunne ikke lagre innstillinger: " + db->last_error());
    return {};
}

std::filesystem::path default_source_dir() {
    return platform::user_profile_dir() / "Documents" / "prosjekt";
}

std::vector<std::string> normalize_excludes(const std::vector<std::string>& patterns) {
    std::vector<std::string> kept;
    for (const std::string& pattern : patterns) {
        std::string trimmed = trim_white_space(pattern);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    return kept;
}

std::vector<std::string> parse_exclude_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        std::string trimmed = trim_white_space(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    }
    return lines;
}

Json serialize_activity_row(const ActivityRow& row) {
    return Json{{"id", row.id},         {"ts_ms", row.ts_ms},   {"action", row.action},
                {"target", row.target}, {"detail", row.detail}, {"ok", row.ok}};
}

Json serialize_mirror_settings(const MirrorSettings& settings) {
    return Json{{"source_dir", settings.source_dir}, {"excludes", settings.excludes}};
}

}  // namespace zorv
