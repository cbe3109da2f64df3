// Pages' messages to the native side, as the windows hand them to the bridge: read, checked against the
// permissions and answered, by a command row, the bridge's own event facility or a facility that reads
// arguments of every kind and answers through a channel. Every call is answered exactly once, and every
// message the bridge sends a page is one the page's own JSON.parse takes and reads as pushes.
//
// An input is a few calls, one per line, each a byte that picks the window and the origin and then the
// message: a page listens in one call and something is sent to it in the next. Each input gets a bridge of
// its own, so that what one input set up (a listener) is not there for the next, and a finding replays from
// its input alone.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/permissions.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "fuzz.hpp"
#include "shell/bridge.hpp"

namespace {

using namespace zorv;

class NoEmitter final : public Emitter {
  public:
    void emit(std::string_view, const Json&) override {}
};

// The main loop: work posted from any thread, run when the harness turns it.
class MainQueue {
  public:
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

std::vector<Command> command_rows() {
    const auto echo = [](const Args& args) -> Result<Json> { return Json(args.text("text")); };
    std::vector<Command> rows;
    rows.push_back({"echo", Runs::Inline, {{"text", ArgType::Text}}, Body(echo)});
    rows.push_back({"echo_task", Runs::Task, {{"text", ArgType::Text}}, Body(echo)});
    rows.push_back({"later",
                    Runs::Inline,
                    {{"count", ArgType::Int64}, {"list", ArgType::TextList}},
                    AsyncBody([](Args args, Reply reply) {
                        if (args.int64("count") % 2 == 0) reply.send(Json(args.text_list("list")));
                        // An odd count drops the reply unanswered: it answers as it goes.
                    })});
    return rows;
}

// What holds no state from one call to the next: the command table and what runs it, the permissions.
struct Program {
    NoEmitter emitter;
    TaskRuntime runtime{2};
    App app{emitter, runtime};
    Dispatcher dispatcher{command_rows(), app};
    config::PermissionTable permissions = config::window_permissions();
};

// What the page's runtime does with a message (src/shell/page_runtime.js): JSON.parse, which takes any depth
// of nesting and a key twice, then `for (const { ids, payload } of pushes)` and `for (const id of ids)`.
// The JSON library's own parser, without the program's depth limit, takes no more than that.
bool page_takes(const std::string& message) {
    const Json pushes = Json::parse(message, nullptr, false);
    if (!pushes.is_array()) return false;
    for (const Json& push : pushes) {
        if (!push.is_object() || !push.contains("payload")) return false;
        const auto ids = push.find("ids");
        if (ids == push.end() || !ids->is_array()) return false;
        for (const Json& id : *ids) {
            if (!id.is_number_integer()) return false;
        }
    }
    return true;
}

// One input's bridge, on the program above.
struct Harness {
    explicit Harness(Program& program) : program(program) {
        bridge.set_commands(program.dispatcher);
        bridge.set_permissions(program.permissions);
        bridge.add_plugin_command("plugin:app|name", [this](const shell::PluginCall& call, Reply reply) {
            const shell::PluginArgs args(call);
            auto channel = bridge.channel(call, "onEvent");
            if (!channel) return reply.send(fail(channel.error()));
            channel->send(args.value("message"));
            auto text = args.text("text");
            auto maybe = args.optional_text("maybe");
            auto count = args.int64("count");
            auto list = args.text_list("list");
            auto flag = args.flag_or("flag", false);
            auto object = args.object("options");
            if (!text || !maybe || !count || !list || !flag || !object) return reply.send(fail("refused"));
            reply.send(Json(*text));
        });
    }

    // Runs one call to its answer, and the main loop until the pushes it made have reached their pages.
    void call(std::string_view line) {
        const std::size_t choice = fuzz::pick(line, 4);
        const char* window = choice & 1 ? "settings" : "main";
        const auto origin = choice & 2 ? config::Origin::Remote : config::Origin::Local;
        auto page_call = shell::read_page_call(line, window, origin);
        if (!page_call) {
            fuzz::check(page_call.error() == "malformed call",
                        "a message that does not read is a malformed call");
            return;
        }
        int answers = 0;
        bridge.handle(std::move(*page_call), [&answers](Result<Json>) { ++answers; });
        program.runtime.wait_idle();
        main.run();
        fuzz::check(answers == 1, "every call is answered exactly once");
        (void)program.permissions.opener_allows(line);
    }

    Program& program;
    MainQueue main;
    shell::Bridge bridge{[this](std::function<void()> work) { main.post(std::move(work)); },
                         [](std::string_view, std::string message, std::function<void()> received) {
                             fuzz::check(page_takes(message), "a page takes every message it gets");
                             received();
                         }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Program program;
    Harness harness(program);
    std::string_view input = fuzz::text_of(data, size);
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        harness.call(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return 0;
}
