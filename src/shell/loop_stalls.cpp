// How long the event loop stalls, for the shell benchmark: a timer on the loop notes how late each of its
// ticks comes. A loop held by some work (a window that does not answer meanwhile) shows as one late tick.
#include <cstdio>

#include "shell/shell_gtk.hpp"

namespace zorv::shell {
namespace {

constexpr guint kTickMs = 5;
// Ticks later than this are written down; the rest is the loop's ordinary jitter.
constexpr gint64 kNotedLatenessUs = 1000;

struct StallLog {
    std::FILE* file;
    gint64 last_tick_us;
};

gboolean note_lateness(gpointer data) {
    auto* log = static_cast<StallLog*>(data);
    const gint64 now = g_get_monotonic_time();
    const gint64 late = now - log->last_tick_us - gint64{kTickMs} * 1000;
    log->last_tick_us = now;
    if (late > kNotedLatenessUs) {
        std::fprintf(log->file, "%" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", now, late);
        std::fflush(log->file);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_loop_stalls(const std::filesystem::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "a");
    if (out == nullptr) {
        notice("cannot write the loop's stalls to " + file.string());
        return;
    }
    // Lives as long as the process, as the loop does.
    g_timeout_add(kTickMs, note_lateness, new StallLog{out, g_get_monotonic_time()});
}

}  // namespace zorv::shell
