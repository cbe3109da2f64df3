// The process plugin of the pages: ending the program, and starting it anew after an update.
#include <cstdint>

#include "shell/shell.hpp"

namespace zorv::shell {

Plugin process_plugin(BeforeRestart before_restart) {
    return [before_restart = std::move(before_restart)](Shell& shell) {
        shell.add_plugin_command("plugin:process|exit", [&shell](const PluginCall& call, Reply reply) {
            const PluginArgs args(call);
            // An absent or null code exits with 0; anything else must pass the integer reader.
            const Json given = args.value("code");
            auto code = given.is_null() ? Result<std::int64_t>(0) : args.int64("code");
            if (!code) return reply.send(fail(code.error()));
            // Checked before the cast to int. E.g. 4294967296 is refused with the invalid-argument
            // text naming the given value and "a 32-bit integer".
            if (*code < INT32_MIN || *code > INT32_MAX) {
                return reply.send(
                    fail(invalid_arg_text(call.command, "code", wrong_type_text(given, "a 32-bit integer"))));
            }
            // The page is answered before the shell is asked to end.
            reply.send(Json(nullptr));
            shell.exit(static_cast<int>(*code));
        });
        shell.add_plugin_command("plugin:process|restart",
                                 [&shell, before_restart](const PluginCall&, Reply reply) {
                                     // The reply moves into the continuation, so the page is
                                     // answered, and the restart begins, only when before_restart
                                     // calls it.
                                     before_restart(shell, [&shell, reply = std::move(reply)]() mutable {
                                         reply.send(Json(nullptr));
                                         shell.restart();
                                     });
                                 });
    };
}

}  // namespace zorv::shell
