// What a thumbnail costs: a 24-megapixel JPEG scaled from bytes in memory, against the vipsthumbnail
// program on the same file in the same run; the same photo as JPEG, PNG and WebP files, read as the program
// reads a download; a cached thumbnail's answer; and the peak memory of one thumbnail, measured in a fresh
// process of this program.
//
//   image_bench [benchmark flags]     runs everything (the pictures are made in a scratch folder)
//   image_bench --peak-memory FILE    makes one thumbnail of FILE and prints the process's peak memory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "storage/image.hpp"
#include "storage/previews.hpp"

extern char** environ;

namespace {

std::filesystem::path g_scratch;
std::filesystem::path g_jpeg_file;
std::string g_jpeg;

void check(int status) {
    if (status != 0) throw std::runtime_error(vips_error_buffer());
}

// A 6000 × 4000 picture with smooth structure and a little grain, so that it is about as hard to decode as a
// photograph. The caller owns it.
VipsImage* make_photo() {
    VipsImage* bands[3];
    for (int i = 0; i < 3; ++i) {
        VipsImage* perlin = nullptr;
        check(vips_perlin(&perlin, 6000, 4000, "cell_size", 180 + 70 * i, "seed", i + 1, nullptr));
        check(vips_linear1(perlin, &bands[i], 110.0, 128.0, nullptr));
        g_object_unref(perlin);
    }
    VipsImage *joined = nullptr, *noise = nullptr, *grainy = nullptr, *photo = nullptr;
    check(vips_bandjoin(bands, &joined, 3, nullptr));
    check(vips_gaussnoise(&noise, 6000, 4000, "sigma", 6.0, "mean", 0.0, nullptr));
    check(vips_add(joined, noise, &grainy, nullptr));
    check(vips_cast(grainy, &photo, VIPS_FORMAT_UCHAR, nullptr));
    for (VipsImage* image : {bands[0], bands[1], bands[2], joined, noise, grainy}) g_object_unref(image);
    return photo;
}

// The bytes a libvips saver writes of the image.
template <class Saver>
std::string saved(VipsImage* image, Saver saver) {
    void* buffer = nullptr;
    std::size_t length = 0;
    check(saver(image, &buffer, &length));
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

int run_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process's peak resident memory (VmHWM). Unlike getrusage's figure it starts anew at exec, so the
// parent's peak does not show in the child.
long peak_rss_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

int print_peak_memory(const char* file) {
    const auto jpeg = zorv::read_file_bytes(file);
    if (!jpeg) return 1;
    const long before = peak_rss_kib();
    auto png = zorv::make_thumbnail_png(*jpeg);
    if (!png) {
        std::fprintf(stderr, "%s\n", png.error().c_str());
        return 1;
    }
    const long after = peak_rss_kib();
    std::printf("%.1f MiB peak (%.1f MiB with the JPEG in memory, before the thumbnail)\n", after / 1024.0,
                before / 1024.0);
    return 0;
}

void BM_ThumbnailOf24MegapixelJpegFromMemory(benchmark::State& state) {
    for (auto _ : state) {
        auto png = zorv::make_thumbnail_png(g_jpeg);
        if (!png) state.SkipWithError(png.error().c_str());
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_ThumbnailOf24MegapixelJpegFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The photo in each format from an open file, as the program makes the thumbnail of a download.
void BM_ThumbnailOfPhotoFile(benchmark::State& state, const char* name) {
    const std::filesystem::path file = g_scratch / name;
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the photo");
            break;
        }
        auto png = zorv::make_thumbnail_png_of_file(fd);
        ::close(fd);
        if (!png) state.SkipWithError(png.error().c_str());
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK_CAPTURE(BM_ThumbnailOfPhotoFile, jpeg, "photo.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(BM_ThumbnailOfPhotoFile, png, "photo.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(BM_ThumbnailOfPhotoFile, webp, "photo.webp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// libvips' own thumbnail operation in this process, to PNG: what the pipeline here adds or saves.
void BM_VipsThumbnailBufferInProcess(benchmark::State& state) {
    for (auto _ : state) {
        VipsImage* thumbnail = nullptr;
        check(vips_thumbnail_buffer(g_jpeg.data(), g_jpeg.size(), &thumbnail, 400, "height", 400, nullptr));
        void* buffer = nullptr;
        std::size_t length = 0;
        check(vips_pngsave_buffer(thumbnail, &buffer, &length, nullptr));
        g_free(buffer);
        g_object_unref(thumbnail);
    }
}
BENCHMARK(BM_VipsThumbnailBufferInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The reference: the vipsthumbnail program on the same file, to 400 × 400, start-up and file reading
// included. Once with its default JPEG output, once writing PNG as the thumbnails here do.
void BM_VipsthumbnailProgram(benchmark::State& state, const char* output) {
    for (auto _ : state) {
        const int status = run_and_wait({"vipsthumbnail", g_jpeg_file.string(), "--size", "400x400", "-o",
                                         (g_scratch / output).string()});
        if (status != 0) state.SkipWithError("vipsthumbnail failed");
    }
}
BENCHMARK_CAPTURE(BM_VipsthumbnailProgram, jpeg_output, "tn_%s.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(BM_VipsthumbnailProgram, png_output, "tn_%s.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The answer for a picture already in the cache: the file read, the data URL and its JSON text, which
// is what travels to the page.
void BM_CachedThumbnailAnswer100KB(benchmark::State& state) {
    setenv("APPDATA", (g_scratch / "appdata").c_str(), 1);
    std::string png;
    {
        // Grey noise of 400 × 267 pixels compresses to about 100 KB.
        VipsImage *noise = nullptr, *grey = nullptr;
        check(vips_gaussnoise(&noise, 400, 267, "sigma", 34.0, "mean", 128.0, nullptr));
        check(vips_cast(noise, &grey, VIPS_FORMAT_UCHAR, nullptr));
        void* buffer = nullptr;
        std::size_t length = 0;
        check(vips_pngsave_buffer(grey, &buffer, &length, nullptr));
        png.assign(static_cast<const char*>(buffer), length);
        g_free(buffer);
        g_object_unref(noise);
        g_object_unref(grey);
    }
    const std::string path = "Bilder/ferie/IMG_0001.JPG";
    const std::string mod_time = "2024-06-01T12:00:00.000000000Z";
    if (!zorv::replace_file_atomically(zorv::thumb_cache_dir() / zorv::thumb_cache_key(path, mod_time), png))
        state.SkipWithError("cannot write the cache file");
    for (auto _ : state) {
        auto url = zorv::cached_thumbnail(path, mod_time);
        if (!url) state.SkipWithError("cache missed");
        benchmark::DoNotOptimize(zorv::to_json_text(zorv::Json(std::move(*url))));
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_CachedThumbnailAnswer100KB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak-memory") return print_peak_memory(argv[2]);
    if (VIPS_INIT(argv[0]) != 0) return 1;

    char pattern[] = "/tmp/zorv-image-bench-XXXXXX";
    g_scratch = mkdtemp(pattern);
    // Computed once, not once for every format it is saved in.
    VipsImage* lazy = make_photo();
    VipsImage* photo = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    if (!photo) return 1;
    g_jpeg = saved(photo, [](VipsImage* image, void** buffer, std::size_t* length) {
        return vips_jpegsave_buffer(image, buffer, length, "Q", 90, nullptr);
    });
    g_jpeg_file = g_scratch / "photo.jpg";
    const std::string png = saved(photo, [](VipsImage* image, void** buffer, std::size_t* length) {
        return vips_pngsave_buffer(image, buffer, length, nullptr);
    });
    const std::string webp = saved(photo, [](VipsImage* image, void** buffer, std::size_t* length) {
        return vips_webpsave_buffer(image, buffer, length, "Q", 90, nullptr);
    });
    g_object_unref(photo);
    const std::pair<const char*, const std::string*> files[] = {
        {"photo.jpg", &g_jpeg}, {"photo.png", &png}, {"photo.webp", &webp}};
    for (const auto& [name, bytes] : files) {
        if (!zorv::write_file_bytes(g_scratch / name, *bytes)) return 1;
        benchmark::AddCustomContext(name, "6000 x 4000, " + std::to_string(bytes->size() / 1024) + " KiB");
    }

    // Peak memory in a process that has done nothing else.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::fflush(stdout);
    std::printf("thumbnail of photo.jpg, fresh process: ");
    std::fflush(stdout);
    if (run_and_wait({self, "--peak-memory", g_jpeg_file.string()}) != 0) std::printf("failed\n");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_scratch);
    return 0;
}
