// The updater plugin on the shell: its commands get the configuration's endpoint and key.
#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace zorv::shell {

Plugin updater_plugin() {
    return [](Shell& shell) {
        add_updater_commands(shell.bridge(), shell.app().runtime(), updater_setup(shell.context()));
    };
}

}  // namespace zorv::shell
