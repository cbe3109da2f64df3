// What the dispatcher adds to a call, inline and as a task, and what reading and writing the history cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/store.hpp"

namespace {

// Every event is dropped, so the timings leave out event delivery.
class NullEmitter final : public zorv::Emitter {
  public:
    void emit(std::string_view, const zorv::Json&) override {}
};

void BM_InlinePing(benchmark::State& state) {
    NullEmitter emitter;
    zorv::TaskRuntime runtime(1);
    zorv::App app(emitter, runtime);
    zorv::Dispatcher dispatcher(zorv::core_commands(), app);
    const zorv::Json payload = zorv::Json::object();
    // The answer is read straight after dispatch with no waiting, so this relies on ping replying
    // before dispatch returns.
    for (auto _ : state) {
        zorv::Result<zorv::Json> answer;
        zorv::Reply reply([&](zorv::Result<zorv::Json> r) { answer = std::move(r); });
        dispatcher.dispatch("ping", payload, reply);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_InlinePing);

void BM_TaskRoundTrip(benchmark::State& state) {
    NullEmitter emitter;
    zorv::TaskRuntime runtime;
    zorv::App app(emitter, runtime);
    std::vector<zorv::Command> table;
    // A handler marked to run as a task, so each call makes a full trip out to the runtime and
    // back.
    table.push_back({"task_ping", zorv::Runs::Task, {}, [](const zorv::Args&) -> zorv::Result<zorv::Json> {
                         return zorv::Json("pong");
                     }});
    zorv::Dispatcher dispatcher(std::move(table), app);
    const zorv::Json payload = zorv::Json::object();
    for (auto _ : state) {
        // A fresh promise is made on every pass because a promise can be fulfilled only once.
        std::promise<zorv::Result<zorv::Json>> answered;
        auto answer = answered.get_future();
        zorv::Reply reply([&](zorv::Result<zorv::Json> r) { answered.set_value(std::move(r)); });
        dispatcher.dispatch("task_ping", payload, reply);
        // The loop blocks here until the reply arrives, and the benchmark uses real time because
        // most of the work happens off this thread.
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_TaskRoundTrip)->UseRealTime();

void BM_GetActivity100(benchmark::State& state) {
    char pattern[] = "/tmp/zorv-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    // APPDATA is set before the 100 rows are written, so they land in the scratch folder that is
    // removed at the end.
    setenv("APPDATA", dir.c_str(), 1);
    for (int i = 0; i < 100; ++i) zorv::log_activity("opplasting", "fil-" + std::to_string(i), "", true);
    NullEmitter emitter;
    zorv::TaskRuntime runtime(1);
    zorv::App app(emitter, runtime);
    zorv::Dispatcher dispatcher(zorv::core_commands(), app);
    for (auto _ : state) {
        zorv::Result<zorv::Json> answer;
        zorv::Reply reply([&](zorv::Result<zorv::Json> r) { answer = std::move(r); });
        dispatcher.dispatch("get_activity", zorv::Json::object(), reply);
        // The check is for exactly 100 rows, matching the rows written above.
        if (!answer || answer->size() != 100) state.SkipWithError("history not read");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetActivity100);

// One history row as every storage command writes it (a connection of its own), beside the same work in
// SQLite's default mode (a rollback journal and synchronous FULL: four syncs to disk per row), in one run.
class HistoryRow : public benchmark::Fixture {
  public:
    // Each run gets a folder of its own, so rows from one run never carry over into the next.
    void SetUp(benchmark::State&) override {
        char pattern[] = "/tmp/zorv-bench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("APPDATA", dir.c_str(), 1);
    }
    void TearDown(benchmark::State&) override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

BENCHMARK_F(HistoryRow, AsWritten)(benchmark::State& state) {
    for (auto _ : state) zorv::log_activity("ny mappe", "Dokumenter/2024", "", true);
}

BENCHMARK_F(HistoryRow, InSqliteDefaultMode)(benchmark::State& state) {
    const std::string path = (dir / "defaults.db").string();
    // Opening and closing on every pass matches the one connection per row that the run beside it
    // makes.
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_busy_timeout(db, 5000);
        // Because of IF NOT EXISTS, these statements do nothing after the first pass, though each
        // pass still pays to run them.
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS activity (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms "
                     "INTEGER NOT NULL, action TEXT NOT NULL, target TEXT NOT NULL, detail TEXT NOT NULL, "
                     "ok INTEGER NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS settings (id INTEGER PRIMARY KEY CHECK (id = 1), "
                     "source_dir TEXT NOT NULL, excludes TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        // The message is read before the connection is closed, while it is still valid.
        if (sqlite3_exec(db,
                         "INSERT INTO activity (ts_ms, action, target, detail, ok) VALUES (1, 'ny mappe', "
                         "'Dokumenter/2024', '', 1)",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
    }
}

}  // namespace

BENCHMARK_MAIN();
