#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "core/runtime.hpp"
#include "shell/bridge.hpp"
#include "updater/updater.hpp"

// The updater plugin of the pages, without the windows:
//
//   "plugin:updater|check" {}  ->  null, or {"rid", "version", "currentVersion", "date", "body", "rawJson"}
//   "plugin:updater|download_and_install" {"rid", "onEvent": channel}  ->  null once the new files are in
//   place
//
// The channel gets {"event": "Started", "data": {"contentLength": N or null}}, then {"event": "Progress",
// "data": {"chunkLength": N}} as the package arrives, then {"event": "Finished"} when it is all in; the
// signature is checked after that, before anything is installed. Both run as tasks: the network never holds
// the event loop.
namespace zorv::shell {

struct UpdaterSetup {
    std::string endpoint;
    std::string pubkey;
    updater::SemVer current;
    // This copy of the program; none: the running program's, looked up at the first call.
    std::optional<updater::Installation> installation{};
    // Where the private download folder is made; empty: "updates" in the data folder.
    std::filesystem::path private_base{};
    std::filesystem::path pkexec = std::filesystem::path(updater::PKEXEC);
};

// The setup the configuration gives: its endpoint and key, the running program and version.
UpdaterSetup updater_setup(const config::ApplicationContext& context);

void add_updater_commands(Bridge& bridge, TaskRuntime& runtime, UpdaterSetup setup);

}  // namespace zorv::shell
