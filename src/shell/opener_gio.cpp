// The link opener: web, mail and phone addresses go to the system's default handler (GIO, which follows the
// desktop's settings, as xdg-open does), and only those the opener's patterns in the permission table allow.
#include "shell/shell_gtk.hpp"

namespace zorv::shell {

Result<void> open_link(const config::PermissionTable& permissions, std::string_view url) {
    const std::string address(url);
    if (!permissions.opener_allows(address)) return fail("Not allowed to open url " + address);
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error)) {
        const GErrorPtr error(raw_error);
        return fail(error->message);
    }
    return {};
}

Plugin opener_plugin() {
    return [](Shell& shell) {
        shell.add_plugin_command("plugin:opener|open_url", [&shell](const PluginCall& call, Reply reply) {
            auto url = PluginArgs(call).text("url");
            if (!url) return reply.send(fail(url.error()));
            auto opened = open_link(shell.context().permissions, *url);
            reply.send(opened ? Result<Json>(Json(nullptr)) : fail(opened.error()));
        });
    };
}

}  // namespace zorv::shell
