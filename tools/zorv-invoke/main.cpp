// zorv-invoke: runs one page command through the same dispatcher the windows use, without windows.
//
//   zorv-invoke COMMAND [ARGS_JSON]
//
// The answer goes to standard output as compact JSON (exit 0); a failure or a rejected argument as its text
// (exit 1); an unknown command as the not-found text (exit 2). Every event emitted meanwhile is one line on
// standard error: "event NAME PAYLOAD_JSON".
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "storage/commands.hpp"

namespace {

class StderrEmitter final : public zorv::Emitter {
  public:
    void emit(std::string_view event, const zorv::Json& payload) override {
        const std::string line = "event " + std::string(event) + " " + zorv::to_json_text(payload) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

  private:
    std::mutex mutex_;
};

[[noreturn]] void finish(const std::string& line, int status) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks the command left running (a drive mount's watcher, say) end with the process.
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: zorv-invoke COMMAND [ARGS_JSON]\n";
        return 64;
    }
    const std::string command = argv[1];
    zorv::Json payload = zorv::Json::object();
    if (argc == 3) {
        auto parsed = zorv::parse_strict(argv[2]);
        if (!parsed || !parsed->is_object()) {
            std::cerr << "zorv-invoke: ARGS_JSON must be a JSON object"
                      << (parsed ? std::string() : ": " + parsed.error()) << "\n";
            return 64;
        }
        payload = std::move(*parsed);
    }

    StderrEmitter emitter;
    zorv::TaskRuntime runtime;
    zorv::App app(emitter, runtime);
    zorv::manage_app_state(app);
    zorv::Dispatcher dispatcher(zorv::app_commands(), app);

    std::promise<zorv::Result<zorv::Json>> answered;
    auto answer = answered.get_future();
    zorv::Reply reply(
        [&answered](zorv::Result<zorv::Json> result) { answered.set_value(std::move(result)); });
    if (!dispatcher.dispatch(command, payload, reply)) finish(zorv::not_found_text(command), 2);

    const auto result = answer.get();
    if (result) finish(zorv::to_json_text(*result), 0);
    finish(result.error(), 1);
}
