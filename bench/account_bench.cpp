// What the session gate costs every storage operation (three credential reads and a small JSON parse), and
// what starting a child program and rclone itself cost. Under scripts/with-keyring the session is read from
// the real keyring, otherwise from the in-memory store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/rclone.hpp"
#include "core/session.hpp"
#include "platform/child_process.hpp"
#include "platform/credentials.hpp"

namespace {

void BM_RequireRemote(benchmark::State& state) {
    auto memory = zorv::platform::make_memory_credentials();
    if (std::getenv("ZORV_KEYRING_DAEMON_PID") == nullptr)
        zorv::platform::use_credential_backend(memory.get());
    zorv::StoredSession session{"access", "refresh",
                                zorv::SessionMeta{.access_exp_ms = 1,
                                                  .username = "kari",
                                                  .email = "kari@example.no",
                                                  .tier = "medlem",
                                                  .is_platform_owner = false,
                                                  .box_remote = ":sftp,host=h,port=22,user=u,pass=cGFzcw:"}};
    if (!zorv::save_session(session)) state.SkipWithError("no credential store");
    for (auto _ : state)
        benchmark::DoNotOptimize(zorv::require_remote(*zorv::RemotePath::parse("/Bilder/2024/")));
    zorv::logout();
    zorv::platform::use_credential_backend(nullptr);
}
BENCHMARK(BM_RequireRemote)->Unit(benchmark::kMicrosecond);

void BM_RunChildTrue(benchmark::State& state) {
    const zorv::platform::ChildSpec spec{.program = "/bin/true", .args = {}, .env = {}, .input = {}};
    for (auto _ : state) benchmark::DoNotOptimize(zorv::platform::run_child(spec));
}
BENCHMARK(BM_RunChildTrue)->Unit(benchmark::kMicrosecond);

void BM_RcloneObscure(benchmark::State& state) {
    char pattern[] = "/tmp/zorv-bench-XXXXXX";
    setenv("APPDATA", mkdtemp(pattern), 1);
    for (auto _ : state) benchmark::DoNotOptimize(zorv::run_rclone("obscure", {"-"}, {.input = "passord"}));
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_RcloneObscure)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
