// The link opener: web, mail and phone addresses go to the system's default handler (GIO, which asks
// xdg-open's settings), and only those the permission table's opener patterns allow.
#include <gio/gio.h>

#include "shell/shell.hpp"

namespace zorv::shell {

Plugin opener_plugin() {
    return [](Shell& shell) {
        shell.add_plugin_command("plugin:opener|open_url", [&shell](const PluginCall& call, Reply reply) {
            auto url = PluginArgs(call).text("url");
            if (!url) return reply.send(fail(url.error()));
            if (!shell.context().permissions.opener_allows(*url)) {
                return reply.send(fail("Not allowed to open url " + *url));
            }
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
                std::string text = error->message;
                g_error_free(error);
                return reply.send(fail(text));
            }
            reply.send(Json(nullptr));
        });
    };
}

}  // namespace zorv::shell
