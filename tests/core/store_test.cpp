/*
 * Tests the SQLite store kept under the app data folder. It covers the exact table definitions;
 * the activity log's ordering, 100-row cap, clock handling, ids, durability and log size; and
 * settings with their defaults and normalisation. It also covers exclude-line parsing, choosing
 * the data folder from environment variables, and the store's commands as reached through the
 * dispatcher. StoreTest points APPDATA at a new scratch folder per test, so open_db creates
 * karvelid/karvelid.db there. Its at() pins the store's clock through set_clock_source, and the
 * destructor undoes this. The helpers sql and count open their own connection with open_db and
 * work on the file next to the store's functions.
 */
#include "core/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <future>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/data_dir.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// The value pinned_clock returns. at() sets this global and then installs pinned_clock as the
// clock source.
std::int64_t g_pinned_ms = 0;
std::int64_t pinned_clock() {
    return g_pinned_ms;
}

class StoreTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    ScopedEnv appdata{"APPDATA", scratch.path().string()};

    // Puts back the real clock, so a pinned time does not carry over into the next test.
    ~StoreTest() override { set_clock_source(nullptr); }

    // Pins the clock at ms milliseconds; later log_activity calls stamp their rows with this time.
    void at(std::int64_t ms) {
        g_pinned_ms = ms;
        set_clock_source(pinned_clock);
    }

    // Runs SQL straight on the database file, the way another program (or an older version) could.
    void sql(const std::string& statement) {
        auto db = open_db();
        ASSERT_TRUE(db) << db.error();
        char* error = nullptr;
        // sqlite3_exec fills `error` only on failure, and it is then streamed as the assertion's
        // message.
        ASSERT_EQ(sqlite3_exec(db->handle(), statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << error;
    }

    // The table name is pasted into the SQL text, so only the fixed names "settings" and
    // "activity" are passed in.
    std::int64_t count(const std::string& table) {
        auto db = open_db();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db->handle(), ("SELECT count(*) FROM " + table).c_str(), -1, &statement, nullptr);
        sqlite3_step(statement);
        const std::int64_t n = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return n;
    }
};

// Reads the stored CREATE statements from sqlite_master and compares them character for character,
// indentation and line breaks included. Any change to a schema string fails here.
TEST_F(StoreTest, CreatesBothTablesWithTheirExactStatements) {
    auto db = open_db();
    ASSERT_TRUE(db) << db.error();
    // The database lives in a "karvelid" folder under APPDATA.
    EXPECT_TRUE(std::filesystem::exists(scratch / "karvelid" / "karvelid.db"));
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db->handle(), "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name",
                       -1, &statement, nullptr);
    std::map<std::string, std::string> tables;
    // Builds a map from table name to its CREATE text.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        tables[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    }
    sqlite3_finalize(statement);
    // SQLite keeps each statement as it was written, without its "IF NOT EXISTS ".
    EXPECT_EQ(tables["activity"],
              "CREATE TABLE activity (\n"
              "            id      INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "            ts_ms   INTEGER NOT NULL,\n"
              "            action  TEXT NOT NULL,\n"
              "            target  TEXT NOT NULL,\n"
              "            detail  TEXT NOT NULL,\n"
              "            ok      INTEGER NOT NULL\n"
              "        )");
    // CHECK (id = 1) limits settings to a single row, with id 1.
    EXPECT_EQ(tables["settings"],
              "CREATE TABLE settings (\n"
              "            id          INTEGER PRIMARY KEY CHECK (id = 1),\n"
              "            source_dir  TEXT NOT NULL,\n"
              "            excludes    TEXT NOT NULL\n"
              "        )");
}

// 150 rows are written at times 1'700'000'000'000 + (i × 7919) % 150. 7919 shares no factor with
// 150, so offsets 0 to 149 each occur once in shuffled order: i = 0 gives 0, i = 1 gives 119. The
// listing returns the 100 newest by ts_ms, descending, so row i has offset 149 − i whatever the
// insert order.
TEST_F(StoreTest, ActivityNewestHundredFirst) {
    EXPECT_EQ(list_activity()->size(), 0u);
    for (int i = 0; i < 150; ++i) {
        at(1'700'000'000'000 + (i * 7919) % 150);  // written out of time order
        log_activity("opplasting", "fil" + std::to_string(i), "", i % 2 == 0);
    }
    auto rows = list_activity();
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 100u);
    for (std::size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].ts_ms, 1'700'000'000'149 - i);
}

// A clock reading before 1970 is stored as 0. The row written at −5000 therefore sorts after the
// one at 1000 and comes last.
TEST_F(StoreTest, ClockBefore1970WritesZeroAndSortsLast) {
    at(1000);
    log_activity("ny mappe", "a", "", true);
    at(-5000);
    log_activity("ny mappe", "b", "", true);
    auto rows = list_activity();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->back().target, "b");
    EXPECT_EQ(rows->back().ts_ms, 0);
}

// Rows with ok values 0, 1 and 7 at times 3, 2 and 1 come back newest first, so index 0 is the ok
// = 0 row. Both 1 and 7 read as true.
TEST_F(StoreTest, OkIsAnyNonZeroValue) {
    sql("INSERT INTO activity (ts_ms, action, target, detail, ok) VALUES (3, 'a', 't', '', 0), (2, 'a', 't', "
        "'', 1),"
        " (1, 'a', 't', '', 7)");
    auto rows = list_activity();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_FALSE((*rows)[0].ok);
    EXPECT_TRUE((*rows)[1].ok);
    EXPECT_TRUE((*rows)[2].ok);
}

// An empty view need not point anywhere (a default one does not): it is still an empty text, never SQL NULL,
// which the columns refuse.
TEST_F(StoreTest, AnEmptyViewWithoutDataIsAnEmptyText) {
    log_activity("sletting", std::string_view(), std::string_view(), true);
    auto rows = list_activity();
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u) << "the row was lost";
    EXPECT_EQ((*rows)[0].target, "");
    EXPECT_EQ((*rows)[0].detail, "");
}

// The AUTOINCREMENT key keeps the highest id ever used, even after every row is deleted. A row
// written after clear_activity therefore gets a larger id than any earlier one.
TEST_F(StoreTest, IdsAreNeverReusedAfterClearing) {
    for (int i = 0; i < 3; ++i) log_activity("sletting", "x", "", true);
    // The newest listed row's id stands for the highest id used before clearing.
    const std::int64_t highest = list_activity()->front().id;
    ASSERT_TRUE(clear_activity());
    EXPECT_TRUE(list_activity()->empty());
    log_activity("sletting", "y", "", true);
    EXPECT_GT(list_activity()->front().id, highest);
}

// A row is written without waiting for the disk: once log_activity has returned it survives the program
// ending at once, with no chance to close anything.
TEST_F(StoreTest, AWrittenRowSurvivesTheProgramKilledRightAfter) {
    log_activity("ny mappe", "before", "", true);
    // fork gives a child that works on the same database file. The child writes one row and kills
    // itself with SIGKILL, so no destructor, exit handler or close runs in it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log_activity("opplasting", "just written", "1 fil", true);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFSIGNALED confirms the child ended by the signal and did not return into the test body.
    ASSERT_TRUE(WIFSIGNALED(status));
    auto rows = list_activity();
    ASSERT_TRUE(rows) << rows.error();
    // The parent sees its own earlier row and the child's, with the child's row listed first as
    // the newer one.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].target, "just written");
}

// Every operation writes through a connection of its own. The log beside the database must still be copied
// in and emptied now and then, or it grows by every row and every first reader of a process reads it all;
// and a reader that is not this program (here the sqlite3 tool) sees every row, copied in or not.
TEST_F(StoreTest, TheLogStaysShortAndOtherReadersSeeEveryRow) {
    constexpr int kRows = 600;
    for (int i = 0; i < kRows; ++i) log_activity("opplasting", "fil" + std::to_string(i), "1 fil", true);
    const auto data = scratch.path() / "karvelid";
    std::error_code none;
    // Bound of 1 MiB on the write-ahead log beside the database after 600 separate writes.
    EXPECT_LT(std::filesystem::file_size(data / "karvelid.db-wal", none), 1u << 20)
        << "the log keeps growing";

    // Runs the sqlite3 command-line tool read-only on the same file, with stderr merged into the
    // answer so a failure shows its message. The tool prints the two columns joined by '|'.
    const std::string command = "sqlite3 -readonly '" + (data / "karvelid.db").string() +
                                "' 'SELECT count(*), max(target) FROM activity' 2>&1";
    FILE* tool = ::popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char answer[256] = {};
    const std::size_t read = std::fread(answer, 1, sizeof answer - 1, tool);
    ASSERT_EQ(::pclose(tool), 0) << std::string(answer, read);
    // max(target) compares text, not numbers. "fil99" beats "fil599" because at the fourth
    // character '9' sorts after '5'.
    EXPECT_EQ(std::string(answer, read), std::to_string(kRows) + "|fil99\n");
}

TEST_F(StoreTest, AMistypedRowFailsTheWholeListing) {
    at(10);
    log_activity("a", "fine", "", true);
    // A row whose ts_ms is text cannot be read as an integer.
    sql("INSERT INTO activity (ts_ms, action, target, detail, ok) VALUES ('not a number', 'a', 't', '', 1)");
    auto rows = list_activity();
    ASSERT_FALSE(rows);
    // rfind(prefix, 0) == 0 checks that the error starts with the prefix. The bad row fails the
    // whole listing instead of being skipped.
    EXPECT_EQ(rows.error().rfind("Rad-feil: ", 0), 0u) << rows.error();
}

TEST_F(StoreTest, DefaultsUntilTheFirstSaveAndNothingWritten) {
    const struct {
        std::optional<std::string> profile;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"/home/kari", "/elsewhere", "/home/kari/Documents/prosjekt"},
        {std::nullopt, "/home/ola", "/home/ola/Documents/prosjekt"},
        {std::nullopt, std::nullopt, "./Documents/prosjekt"},
    };
    for (const auto& c : cases) {
        // A nullopt entry leaves that variable unset for the case, which is how the "." fallback
        // is reached.
        ScopedEnv profile("USERPROFILE", c.profile);
        ScopedEnv home("HOME", c.home);
        auto settings = get_settings();
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(settings->source_dir, c.expected);
        ASSERT_EQ(settings->excludes.size(), 13u);
        EXPECT_EQ(settings->excludes.front(), "target/**");
        EXPECT_EQ(settings->excludes.back(), "Thumbs.db");
    }
    EXPECT_EQ(count("settings"), 0);
}

// store_settings keeps source_dir exactly as given, surrounding spaces included. Each exclude is
// trimmed, blank ones are dropped and duplicates stay. The column holds the excludes joined by
// "\n", so {"  a  ", "", "b", "   ", "a"} is stored as "a\nb\na".
TEST_F(StoreTest, SavedSettingsAreNormalisedAndReadBack) {
    ASSERT_TRUE(store_settings("  C:\\kilde  ", {"  a  ", "", "b", "   ", "a"}));
    auto db = open_db();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db->handle(), "SELECT source_dir, excludes FROM settings", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "  C:\\kilde  ");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), "a\nb\na");
    sqlite3_finalize(statement);

    EXPECT_EQ(get_settings()->excludes, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(get_settings()->source_dir, "  C:\\kilde  ");

    // An empty list stays empty after saving. The second save replaces the single row, so the
    // count stays 1.
    ASSERT_TRUE(store_settings("", {}));
    EXPECT_EQ(get_settings()->source_dir, "");
    EXPECT_TRUE(get_settings()->excludes.empty()) << "an empty list stays empty, it is not the defaults";
    EXPECT_EQ(count("settings"), 1);
}

TEST_F(StoreTest, AnUnreadableSettingsRowGivesTheDefaults) {
    // Puts a blob, not text, in the excludes column. Reading it does not fail get_settings; the 13
    // defaults come back instead.
    sql("INSERT INTO settings (id, source_dir, excludes) VALUES (1, 'x', X'00ff')");
    EXPECT_EQ(get_settings()->excludes.size(), 13u);
}

// parse_exclude_lines splits on "\n" and trims surrounding white space, including "\r" and tabs.
// Lines left empty are dropped, while order and duplicates are kept.
TEST(ExcludeLines, SplitTrimAndDropEmpty) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n\n", {}},
        {"  a\r\n\r\n\tb \r\nc", {"a", "b", "c"}},
        {"a\nb\na", {"a", "b", "a"}},
        {"x\r", {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_exclude_lines(c.text), c.lines) << c.text;
}

// app_data_dir takes APPDATA when set, as in the first case. Otherwise it takes XDG_DATA_HOME when
// absolute, then HOME/.local/share, and lastly "./karvelid". An APPDATA of "\xff" and a relative
// XDG_DATA_HOME are both passed over. The folder is created by the call, as is_directory checks.
TEST(DataFolder, FollowsTheEnvironmentMapping) {
    ScratchDir scratch;
    const struct {
        std::optional<std::string> appdata;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::filesystem::path expected;
    } cases[] = {
        {scratch.path() / "roaming", "/unused", "/unused", scratch.path() / "roaming" / "karvelid"},
        {std::nullopt, (scratch.path() / "xdg").string(), "/unused", scratch.path() / "xdg" / "karvelid"},
        {std::nullopt, "relative/xdg", scratch.path().string(), scratch.path() / ".local/share/karvelid"},
        {"\xff", std::nullopt, scratch.path().string(), scratch.path() / ".local/share/karvelid"},
        {std::nullopt, std::nullopt, std::nullopt, "./karvelid"},
    };
    // The working directory moves to scratch so the "./karvelid" case creates its folder there. It
    // is put back after the loop.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    for (const auto& c : cases) {
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(app_data_dir(), c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(app_data_dir())) << c.expected;
    }
    std::filesystem::current_path(cwd);
}

// Emitter that drops every event.
class NullEmitter final : public Emitter {
  public:
    void emit(std::string_view, const Json&) override {}
};

// The store's commands as a page sees them: JSON answers, rejections, and a database that cannot be opened.
class StoreCommandsTest : public StoreTest {
  protected:
    NullEmitter emitter;
    TaskRuntime runtime{1};
    App app{emitter, runtime};
    Dispatcher dispatcher{core_commands(), app};

    // Store commands reply inline, so `answer` is read right after dispatch returns. An empty
    // answer becomes a failed Result, so the test fails instead of waiting.
    Result<Json> call(std::string_view name, const Json& payload = Json::object()) {
        std::optional<Result<Json>> answer;
        Reply reply([&](Result<Json> r) { answer = std::move(r); });
        EXPECT_TRUE(dispatcher.dispatch(name, payload, reply));
        EXPECT_TRUE(answer) << "inline commands answer before dispatch returns";
        return answer ? *answer : fail("no answer");
    }
};

// Answers list fields in struct order, and non-ASCII text comes back as its own bytes. The payload
// key is sourceDir while the answer says source_dir. save_settings and clear_activity answer null,
// and the first row in a fresh database has id 1.
TEST_F(StoreCommandsTest, AnswersAreRecordsInFieldOrder) {
    at(1'234);
    log_activity("omdøping", "a → b", "", true);
    EXPECT_EQ(to_json_text(*call("get_activity")),
              R"([{"id":1,"ts_ms":1234,"action":"omdøping","target":"a → b","detail":"","ok":true}])");
    ASSERT_EQ(call("save_settings", Json{{"sourceDir", "/kilde"}, {"excludes", {"a"}}}), Json(nullptr));
    EXPECT_EQ(to_json_text(*call("get_settings")), R"({"source_dir":"/kilde","excludes":["a"]})");
    EXPECT_EQ(call("clear_activity"), Json(nullptr));
    EXPECT_EQ(to_json_text(*call("get_activity")), "[]");
}

// A missing sourceDir, or an excludes that is not a list, rejects the call with an error naming
// the key in backticks. Neither rejected call puts a row in the table.
TEST_F(StoreCommandsTest, RejectedSaveStoresNothing) {
    auto missing = call("save_settings", Json{{"excludes", "not even a list"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("`sourceDir`"), std::string::npos) << missing.error();
    auto mistyped = call("save_settings", Json{{"sourceDir", "/x"}, {"excludes", "a"}});
    ASSERT_FALSE(mistyped);
    EXPECT_NE(mistyped.error().find("`excludes`"), std::string::npos) << mistyped.error();
    EXPECT_EQ(count("settings"), 0);
}

TEST_F(StoreCommandsTest, AnUnopenableDatabaseFailsEveryStoreCommand) {
    // The data folder's place is taken by a file, so neither the folder nor the database can exist.
    test::write_file(scratch / "karvelid", "not a folder");
    // Each of these fails with an error that starts with the cannot-open-database text.
    for (const char* name : {"get_activity", "clear_activity", "get_settings"}) {
        auto answer = call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error().rfind("Kunne ikke åpne database: ", 0), 0u) << answer.error();
    }
    auto saved = call("save_settings", Json{{"sourceDir", "/x"}, {"excludes", Json::array()}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("Kunne ikke åpne database: ", 0), 0u);
    log_activity("opplasting", "x", "", true);  // swallowed, no crash
}

}  // namespace
}  // namespace zorv
