// A page's message to the native side, as the window hands it to the bridge: read, checked against the
// permissions and answered, by a command row, the bridge's own event facility or a facility that reads
// arguments of every kind and answers through a channel. Every call is answered exactly once.
#include <deque>
#include <functional>
#include <mutex>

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

struct Harness {
    NoEmitter emitter;
    TaskRuntime runtime{2};
    App app{emitter, runtime};
    Dispatcher dispatcher{command_rows(), app};
    config::PermissionTable permissions = config::window_permissions();
    MainQueue main;
    shell::Bridge bridge{[this](std::function<void()> work) { main.post(std::move(work)); },
                         [](std::string_view, std::string message, std::function<void()> received) {
                             fuzz::check(parse_strict(message).has_value(), "a page gets JSON");
                             received();
                         }};

    Harness() {
        bridge.set_commands(dispatcher);
        bridge.set_permissions(permissions);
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    std::string_view message = fuzz::text_of(data, size);
    const std::size_t choice = fuzz::pick(message, 4);
    const char* window = choice & 1 ? "settings" : "main";
    const auto origin = choice & 2 ? config::Origin::Remote : config::Origin::Local;

    auto call = shell::read_page_call(message, window, origin);
    if (!call) {
        fuzz::check(call.error() == "malformed call", "a message that does not read is a malformed call");
        return 0;
    }
    int answers = 0;
    harness.bridge.handle(std::move(*call), [&answers](Result<Json>) { ++answers; });
    harness.runtime.wait_idle();
    harness.main.run();
    fuzz::check(answers == 1, "every call is answered exactly once");
    (void)harness.permissions.opener_allows(message);
    return 0;
}
