// The process facility of the pages: ending the program, and starting it anew after an update.
#include "shell/shell.hpp"

namespace zorv::shell {

Plugin process_plugin() {
    return [](Shell& shell) {
        shell.add_plugin_command("plugin:process|exit", [&shell](const PluginCall& call, Reply reply) {
            const PluginArgs args(call);
            const Json code = args.value("code");
            const auto number = code.is_null() ? std::optional<std::int64_t>(0) : as_int64(code);
            if (!number || *number < INT32_MIN || *number > INT32_MAX) {
                return reply.send(fail(invalid_arg_text(call.command, "code", "expected a 32-bit integer")));
            }
            reply.send(Json(nullptr));
            shell.exit(static_cast<int>(*number));
        });
        shell.add_plugin_command("plugin:process|restart", [&shell](const PluginCall&, Reply reply) {
            reply.send(Json(nullptr));
            shell.restart();
        });
    };
}

}  // namespace zorv::shell
