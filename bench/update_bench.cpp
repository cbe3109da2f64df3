// The self-update's figures, in one run against one devserver:
//   - downloading a 200 MB package through the updater's download against curl of the same file (rounds
//     interleaved, best of each);
//   - signature verification of that package, prehashed and legacy, in MB/s;
//   - memory while the updater downloads: the highest resident size above the size just before.
//
//   build/bench/update_bench [MEGABYTES]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "platform/child_process.hpp"
#include "support/devserver.hpp"
#include "support/minisign_keys.hpp"
#include "support/scratch.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

using namespace zorv;
using Clock = std::chrono::steady_clock;

// Each measurement is repeated this many times and only the fastest time is kept. This covers the
// curl and updater downloads, which alternate within a round, and each signature kind's
// verification.
constexpr int kRounds = 3;

// Returns the VmRSS figure from /proc/self/status in kB. substr(6) drops "VmRSS:", and stol skips
// the leading spaces and stops at " kB". Returns 0 when no such line is found.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// Time elapsed on the steady clock, in fractional seconds.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes `megabytes` blocks of 1 MiB each from a generator with a fixed seed, so every run
// produces the same bytes. Because the blocks are MiB, an argument of 200 yields 209,715,200
// bytes.
void write_random_file(const std::filesystem::path& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    for (std::size_t i = 0; i < megabytes; ++i) {
        for (auto& word : block) word = random();
        // block.size() * 8 is 131072 * 8 = 1048576 bytes, the whole block.
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument the package is 200 MiB; a non-numeric argument makes stoul throw.
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
    test::ScratchDir scratch;
    const auto feed = scratch / "feed";
    std::filesystem::create_directories(feed);
    const auto package = feed / "zorv-files-9.9.9-linux-x86_64.tar.gz";
    write_random_file(package, megabytes);
    const test::MinisignKey key(scratch / "key");
    // The package is signed twice, once with the default and once with the second argument true;
    // these become the "prehashed" and "legacy" rows below. value() throws if a signature does not
    // read.
    const auto prehashed = updater::read_signature(key.sign(package)).value();
    const auto legacy = updater::read_signature(key.sign(package, true)).value();
    const auto public_key = updater::read_public_key(key.config_text()).value();

    const test::DevServer server({"--updates", feed.string()});
    const std::string url = server.updates_url() + "/updates/files/" + package.filename().string();
    // Sizes are reported in decimal MB, so 200 MiB gives 209.7 MB, and every MB/s figure divides
    // by this.
    const double size_mb = static_cast<double>(std::filesystem::file_size(package)) / 1e6;

    // Starting at 1e9 lets the first round's time always become the best.
    double best_curl = 1e9;
    double best_updater = 1e9;
    long peak_above_idle = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto curl_out = scratch / ("curl-" + std::to_string(round));
        const auto curl_start = Clock::now();
        // -sSf keeps curl quiet except for errors and makes it fail on an HTTP error status. The
        // timing includes starting the process.
        auto curl = platform::run_child({.program = "/usr/bin/curl",
                                         .args = {"-sSf", "-o", curl_out.string(), url},
                                         .env = {},
                                         .input = {}});
        const double curl_seconds = seconds_since(curl_start);
        if (!curl || curl->exit_code != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        best_curl = std::min(best_curl, curl_seconds);
        std::filesystem::remove(curl_out);

        const auto out = scratch / ("updater-" + std::to_string(round));
        // Idle is read just before the download, after curl's file is removed. Peak starts there,
        // so peak minus idle is never negative.
        const long idle = resident_kib();
        std::atomic<bool> done = false;
        std::atomic<long> peak = idle;
        // Polls resident size every 2 ms until done; a peak shorter than one interval can be
        // missed.
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), resident_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto start = Clock::now();
        auto downloaded = updater::download_package(url, out, {});
        const double updater_seconds = seconds_since(start);
        // Done is set only after the time is taken, and the thread is joined before peak is read,
        // so the reading is final.
        done = true;
        sampler.join();
        // The check comes after join because returning with a joinable std::thread would call
        // std::terminate.
        if (!downloaded) {
            std::fprintf(stderr, "download failed: %s\n", downloaded.error().c_str());
            return 1;
        }
        best_updater = std::min(best_updater, updater_seconds);
        // Unlike the times, memory keeps the largest excess seen in any round.
        peak_above_idle = std::max(peak_above_idle, peak.load() - idle);
        std::filesystem::remove(out);
    }

    std::printf("package: %.0f MB from the devserver on loopback, best of %d rounds each\n", size_mb,
                kRounds);
    std::printf("download   curl      %7.3f s  %8.1f MB/s\n", best_curl, size_mb / best_curl);
    std::printf("download   updater   %7.3f s  %8.1f MB/s   ratio updater/curl %.3f\n", best_updater,
                size_mb / best_updater, best_updater / best_curl);
    std::printf("memory     updater   %7.1f MiB above idle while downloading (peak resident)\n",
                static_cast<double>(peak_above_idle) / 1024);
    // Pointers to the two signatures are paired with their labels, and each one is verified
    // kRounds times against the same package.
    for (const auto& [name, signature] : {std::pair{"prehashed", &prehashed}, std::pair{"legacy", &legacy}}) {
        double best = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            if (!updater::verify_file(public_key, *signature, package)) {
                std::fprintf(stderr, "verification failed\n");
                return 1;
            }
            best = std::min(best, seconds_since(start));
        }
        std::printf("verify     %-9s %7.3f s  %8.1f MB/s\n", name, best, size_mb / best);
    }
    return 0;
}
