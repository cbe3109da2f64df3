// zorv-files: the program. Builds the shell in its fixed start-up order and hands it the event loop.
//
//   zorv-files [--automation]
//
// --automation lets WebKitWebDriver drive the windows; only the end-to-end tests give it.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/tray.hpp"
#include "commands/table.hpp"
#include "config/context.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"
#include "storage/drag.hpp"

namespace zorv {
namespace {

// The configuration is large; it is built on a thread of its own with this stack.
constexpr std::size_t kConfigStack = std::size_t{8} * 1024 * 1024;

struct ConfigJob {
    std::optional<config::AssetTable> assets;
    std::optional<config::ApplicationContext> context;
    std::string failure;
};

void* build_configuration(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->context.emplace(config::generated_context(*job->assets));
    } catch (const std::exception& error) {
        job->failure = error.what();
    }
    return nullptr;
}

// Builds the configuration on its own thread and waits for it; a failure is the start-up's end.
std::optional<config::ApplicationContext> configuration_on_large_stack(config::AssetTable assets) {
    ConfigJob job;
    job.assets.emplace(assets);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigStack);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, build_configuration, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        std::fprintf(stderr, "zorv-files: cannot start the configuration thread: %s\n",
                     std::strerror(started));
        return std::nullopt;
    }
    pthread_setname_np(thread, "zorv-config");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "zorv-files: cannot build the configuration: %s\n", job.failure.c_str());
        return std::nullopt;
    }
    return std::move(job.context);
}

// Ends the process at once. Tasks still running (a mirror reading its rclone's output, say) end with it;
// nothing waits for them, and no state object is torn down under their feet.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Runs the program; it does not come back: the process ends from the event loop (the tray's quit, a
// restart) or with a fatal start-up failure.
[[noreturn]] void run_app(const shell::RunOptions& options) {
    shell::Shell shell;
    manage_app_state(shell.app());
    // The drag-out copies of an earlier run have been dropped by now, or never will be.
    shell.app().runtime().spawn([&app = shell.app()] { remove_staged_copies(app, std::nullopt); });

    shell.add_plugin(shell::opener_plugin());
    shell.add_plugin(shell::process_plugin(before_restart));
    shell.add_plugin(shell::dialog_plugin());
    shell.add_plugin(shell::drag_plugin());
    shell.add_plugin(shell::updater_plugin());

    shell.set_command_table(app_commands());
    shell.set_setup_hook(setup_tray);
    shell.on_window_event(on_window_event);
    shell.on_termination_signal(quit_app);

    auto context = configuration_on_large_stack(config::embedded_page_assets());
    if (!context) end_process(shell::kStartupFailure);
    end_process(shell.run(std::move(*context), options));
}

}  // namespace
}  // namespace zorv

int main(int argc, char** argv) {
    zorv::shell::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    try {
        zorv::run_app(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zorv-files: %s\n", error.what());
    }
    zorv::end_process(zorv::shell::kStartupFailure);
}
