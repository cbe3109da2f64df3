#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "config/assets.hpp"
#include "platform/environment.hpp"
#include "platform/resources.hpp"
#include "platform/utf8.hpp"
#include "shell/shell_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace zorv::shell {
namespace {

// The local origin: the program's own pages are served under this scheme, at zorv://localhost/.
constexpr const char* kScheme = "zorv";
constexpr const char* kHost = "localhost";
// The name WebKitWebDriver must ask for (its browserName capability).
constexpr const char* kAutomationName = "zorv-files";

// Exactly the local origin: no other host, and no port or user that would make another origin of it.
bool is_local_origin(GUri* uri) {
    return g_strcmp0(g_uri_get_scheme(uri), kScheme) == 0 && g_strcmp0(g_uri_get_host(uri), kHost) == 0 &&
           g_uri_get_port(uri) == -1 && g_uri_get_userinfo(uri) == nullptr;
}

// Answers a request of the local origin from the embedded pages.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = static_cast<Shell::Impl*>(data)->context->assets;
    const GOwned<GUri, g_uri_unref> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
    std::optional<config::ServedAsset> served;
    if (uri && is_local_origin(uri.get())) served = config::serve_asset(assets, g_uri_get_path(uri.get()));

    if (!served) {
        const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* body = new std::string(std::move(served->bytes));
    const GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body));
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(served->content_type).c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKitWebDriver asks for a browsing context; the program's windows are the only ones there are.
WebKitWebView* give_view_to_automation(WebKitAutomationSession*, Shell::Impl* shell) {
    if (shell->automation_views_given >= shell->windows.size()) return nullptr;
    return shell->windows[shell->automation_views_given++]->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell::Impl* shell) {
    const GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), kAutomationName);
    webkit_application_info_set_version(info.get(), 0, 1, 2);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(give_view_to_automation), shell);
}

WebKitWebContext* make_web_context(Shell::Impl& shell) {
    // Ephemeral: the pages keep nothing, so WebKit need not write a profile anywhere.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return context;
}

// The process's own arguments, read back for a restart.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// GLib ends the process on an error-level message (the tray icon's folder goes first): WebKit sends one when
// it cannot start a page's process. Until the pages are up, that is a failed start-up, and ends as one.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    if ((level & G_LOG_LEVEL_ERROR) != 0) {
        auto* shell = static_cast<Shell::Impl*>(data);
        shell->remove_tray_icon_dir();
        if (!shell->started) {
            notice("the web view cannot start");
            _exit(kStartupFailure);
        }
    }
    return written;
}

// The signals that ask a program to end (a session's end, a service manager, Ctrl+C, a closed terminal).
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

gboolean on_ending_signal(gpointer data) {
    auto* shell = static_cast<Shell::Impl*>(data);
    if (shell->termination_handler) {
        shell->termination_handler(shell->shell);
    } else {
        shell->quit(0);
    }
    return G_SOURCE_CONTINUE;
}

// Starts the program anew in this process: the program file under the name it had at start (where an update
// has put the new version by now), with the process's own arguments. Returns only when that fails.
int restart_process() {
    const auto program = platform::program_file();
    if (!program) {
        notice("cannot restart: " + program.error());
        return 1;
    }
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!args.empty()) execv(program->c_str(), argv.data());
    notice("cannot restart " + program->string() + ": " + std::strerror(errno));
    return 1;
}

}  // namespace

void notice(std::string_view text) {
    std::fprintf(stderr, "zorv-files: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

GObjectPtr<GdkPixbuf> icon_pixbuf(const config::Icon& icon) {
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          icon.width, icon.height, icon.width * 4, nullptr,
                                                          nullptr));
}

std::string path_text(const char* path) {
    return path == nullptr ? std::string() : platform::decode_lossy(path);
}

std::string own_page_address(std::string_view path) {
    return std::string(kScheme) + "://" + kHost + std::string(path);
}

bool is_own_page(const char* uri) {
    if (uri == nullptr) return false;
    const GOwned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    return parsed && is_local_origin(parsed.get());
}

Shell::Impl::Impl(Shell& owner)
    : shell(owner),
      bridge([this](std::function<void()> work) { post(std::move(work)); },
             [this](std::string_view label, std::string message, std::function<void()> received) {
                 if (WebWindow* target = window(label)) return target->push(message, std::move(received));
                 received();
             }) {
    emitter.bridge = &bridge;
}

Shell::Impl::~Impl() {
    windows.clear();
    tray.reset();
    remove_tray_icon_dir();
}

void Shell::Impl::remove_tray_icon_dir() {
    if (tray_icon_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(tray_icon_dir, ignored);
    tray_icon_dir.clear();
}

void Shell::Impl::expect_main_thread(std::string_view what) const {
    if (std::this_thread::get_id() == main_thread) return;
    notice(std::string(what) + " was called off the main thread");
    std::abort();
}

void Shell::Impl::post(std::function<void()> work) {
    if (std::this_thread::get_id() == main_thread) {
        work();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WebWindow* Shell::Impl::window(std::string_view label) const {
    expect_main_thread("a window look-up");
    for (const auto& window : windows) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

void Shell::Impl::page_loaded() {
    if (std::ranges::all_of(windows, [](const auto& window) { return window->loaded(); })) started = true;
}

void Shell::Impl::quit(int code) {
    if (quitting) return;
    quitting = true;
    exit_code = code;
    if (running) gtk_main_quit();
}

Shell::Shell() : impl_(std::make_unique<Impl>(*this)) {}
Shell::~Shell() = default;

App& Shell::app() {
    return impl_->app;
}
void Shell::add_plugin(Plugin plugin) {
    impl_->plugins.push_back(std::move(plugin));
}
void Shell::set_command_table(std::vector<Command> table) {
    impl_->dispatcher.emplace(std::move(table), impl_->app);
    impl_->bridge.set_commands(*impl_->dispatcher);
}
void Shell::set_setup_hook(SetupHook hook) {
    impl_->setup_hook = std::move(hook);
}
void Shell::on_window_event(WindowEventListener listener) {
    impl_->window_listener = std::move(listener);
}
void Shell::on_termination_signal(TerminationHandler handler) {
    impl_->termination_handler = std::move(handler);
}
const config::ApplicationContext& Shell::context() const {
    return *impl_->context;
}
Bridge& Shell::bridge() {
    return impl_->bridge;
}
void Shell::add_plugin_command(std::string key, PluginHandler handler) {
    impl_->expect_main_thread("add_plugin_command");
    impl_->bridge.add_plugin_command(std::move(key), std::move(handler));
}
bool Shell::has_window(std::string_view label) const {
    return impl_->window(label) != nullptr;
}

bool Shell::window_visible(std::string_view label) const {
    const WebWindow* window = impl_->window(label);
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()));
}

std::vector<std::string> Shell::window_labels() const {
    impl_->expect_main_thread("window_labels");
    std::vector<std::string> labels;
    for (const auto& window : impl_->windows) labels.push_back(window->label());
    return labels;
}

Result<void> Shell::window_request(std::string_view label, WindowRequest request) {
    WebWindow* window = impl_->window(label);
    if (window == nullptr) return fail("window not found: " + std::string(label));
    window->request(request);
    return {};
}

void Shell::hide_tray() {
    Impl& shell = *impl_;
    shell.expect_main_thread("hide_tray");
    if (!shell.tray) return;
    // Ended once the event being handled (a click on its own menu) has been answered: the item leaves the
    // session bus, and the tray host with it.
    g_idle_add(
        [](gpointer tray) -> gboolean {
            TrayDeleter()(static_cast<Tray*>(tray));
            return G_SOURCE_REMOVE;
        },
        shell.tray.release());
}

void Shell::exit(int code) {
    impl_->post([this, code] { impl_->quit(code); });
}

void Shell::restart() {
    impl_->post([this] {
        impl_->restarting = true;
        impl_->quit(0);
    });
}

int Shell::run(config::ApplicationContext context, const RunOptions& options) {
    Impl& shell = *impl_;
    const int code = shell.run_loop(std::move(context), options);
    // Every way out passes here, and none runs the destructors (the process ends at once, or its image is
    // replaced): the tray icon's folder goes now. The tray host reads the icon from it until then.
    shell.remove_tray_icon_dir();
    if (shell.restarting && !shell.fatal) return restart_process();
    return code;
}

int Shell::Impl::run_loop(config::ApplicationContext given, const RunOptions& run_options) {
    context.emplace(std::move(given));
    options = run_options;

    g_log_set_writer_func(write_log, this, nullptr);
    g_set_prgname("zorv-files");
    g_set_application_name(std::string(context->identity.product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        notice("cannot open the display");
        return kStartupFailure;
    }

    // From here on a request to end takes the program's own way out, which ends the drive mount first. A
    // signal that comes before the loop runs is handled as soon as it does.
    for (const int signal : kTerminationSignals) g_unix_signal_add(signal, on_ending_signal, this);

    bridge.set_permissions(context->permissions);
    add_window_commands(*this);
    for (const Plugin& plugin : plugins) plugin(shell);

    web_context.reset(make_web_context(*this));
    for (const config::WindowDefinition& definition : context->windows) {
        try {
            windows.push_back(std::make_unique<WebWindow>(*this, definition));
        } catch (const std::exception& error) {
            notice(std::string("cannot create the window ") + std::string(definition.label) + ": " +
                   error.what());
            return kStartupFailure;
        }
    }
    if (setup_hook) {
        if (auto ready = setup_hook(shell); !ready) {
            notice(ready.error());
            return kStartupFailure;
        }
    }

    if (auto stall_log = platform::env_text(kLoopStallLogVariable); stall_log && !stall_log->empty())
        watch_loop_stalls(*stall_log);
    if (!quitting) {
        running = true;
        gtk_main();
        running = false;
    }
    if (fatal) return *fatal;

    // The windows go first, so that their page processes end with them. What the tray menu still owes its
    // host (the answer to the click that ended the program) goes out before the process ends.
    windows.clear();
    if (const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); bus)
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return exit_code;
}

}  // namespace zorv::shell
