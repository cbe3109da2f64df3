// The rows of the database as the history and the mirror settings read them: the input decides each
// column's stored type and value, written with SQLite itself into the program's own database file.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include "core/store.hpp"
#include "fuzz.hpp"

namespace {

using namespace zorv;

void bind_any(FuzzedDataProvider& input, sqlite3_stmt* statement, int index) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:
            sqlite3_bind_int64(statement, index, input.ConsumeIntegral<std::int64_t>());
            break;
        case 1:
            sqlite3_bind_double(statement, index, input.ConsumeFloatingPoint<double>());
            break;
        case 2: {
            const std::string text = input.ConsumeRandomLengthString(64);
            sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            break;
        }
        case 3: {
            const std::string bytes = input.ConsumeRandomLengthString(64);
            sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        }
        default:
            sqlite3_bind_null(statement, index);
            break;
    }
}

// Runs the statement once per row the input asks for, every parameter bound from the input.
void insert_rows(const Db& db, const char* sql, int parameters, int most_rows, FuzzedDataProvider& input) {
    sqlite3_stmt* statement = nullptr;
    fuzz::check(sqlite3_prepare_v2(db.handle(), sql, -1, &statement, nullptr) == SQLITE_OK, "statement");
    for (int rows = input.ConsumeIntegralInRange(0, most_rows); rows > 0; --rows) {
        for (int i = 1; i <= parameters; ++i) bind_any(input, statement, i);
        (void)sqlite3_step(statement);  // a row the table's constraints refuse is simply not there
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::own_data_folder();
    FuzzedDataProvider input(data, size);
    {
        auto db = open_db();
        fuzz::check(db.has_value(), "the database opens");
        sqlite3_exec(db->handle(), "DELETE FROM activity; DELETE FROM settings", nullptr, nullptr, nullptr);
        // The tables' column types are affinities, not checks: whatever is stored, a reader meets.
        insert_rows(
            *db,
            "INSERT INTO activity (id, ts_ms, action, target, detail, ok) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", 6,
            8, input);
        insert_rows(*db, "INSERT INTO settings (id, source_dir, excludes) VALUES (1, ?1, ?2)", 2, 1, input);
    }
    if (const auto rows = list_activity()) {
        fuzz::check(rows->size() <= 100, "at most 100 rows");
        for (std::size_t i = 0; i < rows->size(); ++i) {
            (void)to_json_text(serialize_activity_row((*rows)[i]));
            if (i > 0) fuzz::check((*rows)[i - 1].ts_ms >= (*rows)[i].ts_ms, "newest first");
        }
    }
    const auto settings = get_settings();
    fuzz::check(settings.has_value(), "the settings read");
    (void)to_json_text(serialize_mirror_settings(*settings));
    return 0;
}
