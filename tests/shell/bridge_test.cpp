/*
 * Tests Bridge, which takes a page's call with its window and origin, checks it against the window
 * permission table, and sends it to the program's Dispatcher or to a registered plugin command,
 * answering through a callback. The fixture hands the bridge a FakeMainLoop to post work on, and a
 * push function that parses each outgoing message as a JSON array of pushes and records them by
 * window. Task commands run on TaskRuntime workers, so their answers and events reach pages only
 * after runtime_.wait_idle() and then loop_.run_pending(). A page can hold back its
 * acknowledgement of a message (pages_busy_, held_), which lets the tests see how the bridge
 * batches, splits and orders what waits for that page.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "support/fake_main_loop.hpp"

namespace zorv::shell {
namespace {

using config::Origin;
using test::FakeMainLoop;

// Carries the App's events into the bridge so that listening pages get them. bridge must be set
// before the first emit, which the fixture constructor does.
class BridgeEmitter final : public Emitter {
  public:
    Bridge* bridge = nullptr;
    void emit(std::string_view event, const Json& payload) override {
        bridge->emit(std::string(event), payload);
    }
};

struct Pushed {
    std::string window;
    Json message;
    bool operator==(const Pushed&) const = default;
};

class BridgeTest : public ::testing::Test {
  protected:
    // The first lambda only queues work on the fake loop, so nothing handed to the main thread
    // runs until a test calls run_pending. The second lambda stands in for sending one message to
    // a page.
    BridgeTest()
        : bridge_([this](std::function<void()> work) { loop_.post(std::move(work)); },
                  [this](std::string_view window, std::string message, std::function<void()> received) {
                      // Each message is a JSON array of pushes. It is split here so that pushed_
                      // holds one entry per push, while messages_ keeps the batching the bridge
                      // chose.
                      const Json pushes = *parse_strict(message);
                      for (const Json& push : pushes) pushed_.push_back({std::string(window), push});
                      messages_.push_back(std::move(message));
                      // While pages are busy the acknowledgement is held back. The batching tests
                      // expect the bridge to keep later pushes for that window until the held
                      // callback runs.
                      if (pages_busy_) return held_.push_back(std::move(received));
                      received();
                  }) {
        // emitter_ is built before bridge_ in member order, so it can only be pointed at the
        // bridge here. app_ already holds the emitter from its own initialiser.
        emitter_.bridge = &bridge_;
        manage_app_state(app_);
        auto table = app_commands();
        // Two commands exist only in this test. slow_echo runs as a Task, so its answer comes from
        // a worker. tell_everyone emits through the App handle it is given, also from a worker.
        table.push_back(
            {"slow_echo", Runs::Task, {{"text", ArgType::Text}}, [](const Args& args) -> Result<Json> {
                 return Json(args.text("text"));
             }});
        table.push_back({"tell_everyone",
                         Runs::Task,
                         {{"app", ArgType::AppHandle}},
                         [](const Args& args) -> Result<Json> {
                             // This emit runs on a worker thread. It travels through BridgeEmitter
                             // into the bridge, and must be posted to the main loop before any
                             // page sees it.
                             args.app().emit("mirror-log", Json("linje"));
                             return Json(nullptr);
                         }});
        // The dispatcher is emplaced only once the table is complete. It is then handed to the
        // bridge together with the permission table.
        dispatcher_.emplace(std::move(table), app_);
        bridge_.set_commands(*dispatcher_);
        bridge_.set_permissions(permissions_);
    }

    // Waits for every worker before any member is destroyed, so a task that posts late never
    // reaches a destroyed bridge or loop.
    ~BridgeTest() override { runtime_.wait_idle(); }

    // Calls like a page and returns the answers seen so far (one, once the call is answered).
    std::vector<Result<Json>> call(std::string window, std::string cmd, Json args = Json::object(),
                                   Origin origin = Origin::Local) {
        // Collects only the answers given before handle returns. A Task command, whose answer
        // waits on the loop, leaves this vector empty.
        std::vector<Result<Json>> answers;
        bridge_.handle(PageCall{std::move(window), origin, std::move(cmd), std::move(args)},
                       [&answers](Result<Json> answer) { answers.push_back(std::move(answer)); });
        return answers;
    }

    // A call whose answer may come from a worker: waits for the runtime, then runs the main loop's queue.
    Result<Json> call_and_wait(std::string window, std::string cmd, Json args = Json::object()) {
        std::vector<Result<Json>> answers;
        bridge_.handle(PageCall{std::move(window), Origin::Local, std::move(cmd), std::move(args)},
                       [&answers](Result<Json> answer) { answers.push_back(std::move(answer)); });
        // The order matters here. The worker must finish and post its answer before run_pending
        // drains the queue, or the answer is still queued and nothing is collected.
        runtime_.wait_idle();
        loop_.run_pending();
        EXPECT_EQ(answers.size(), 1u);
        // An empty vector becomes a failure Result, so the caller's comparison fails instead of
        // reading past the end.
        return answers.empty() ? fail("no answer") : answers.front();
    }

    // Builds the message a listener receives: the matching handler ids, and a payload wrapping the
    // event name and its payload. For example, event_message({9}, "settings-saved", nullptr) gives
    // {"ids":[9],"payload":{"event":"settings-saved","payload":null}}.
    static Json event_message(std::vector<std::int64_t> ids, std::string_view event, Json payload) {
        return Json{{"ids", Json(ids)}, {"payload", Json{{"event", event}, {"payload", std::move(payload)}}}};
    }

    // The member order carries weight. loop_ and emitter_ come before app_, which takes both, and
    // dispatcher_ comes after bridge_, so it is destroyed first.
    FakeMainLoop loop_;
    BridgeEmitter emitter_;
    TaskRuntime runtime_{4};
    App app_{emitter_, runtime_};
    // One table serves every window. It decides which windows and origins may call which keys.
    const config::PermissionTable permissions_ = config::window_permissions();
    Bridge bridge_;
    std::optional<Dispatcher> dispatcher_;
    // Every push a page got, and the messages that carried them. While pages_busy_, a page holds on to each
    // message until the test lets it go (held_), as a page still running the last one would.
    std::vector<Pushed> pushed_;
    std::vector<std::string> messages_;
    bool pages_busy_ = false;
    std::vector<std::function<void()>> held_;
};

TEST_F(BridgeTest, AnswersTheProgramsOwnCommandsFromBothWindows) {
    for (const char* window : {"main", "settings"}) {
        // ping ignores argument keys it does not know, and answers its fixed text in both windows.
        const auto answers = call(window, "ping", Json{{"ignored", 1}});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], Json("pong fra karvelid 🌙"));
    }
}

TEST_F(BridgeTest, AnswersAnUnknownNameWithTheNotFoundText) {
    // Names must match exactly. A different case, a leading space, an extra letter, an empty name
    // and a bare "plugin" all get the "command … not found" text, not the ACL refusal.
    for (const char* name : {"Ping", " ping", "pingg", "", "plugin"}) {
        const auto answers = call("main", name);
        ASSERT_EQ(answers.size(), 1u) << name;
        EXPECT_EQ(answers[0], fail("command " + std::string(name) + " not found"));
    }
}

TEST_F(BridgeTest, PassesArgumentRejectionsOn) {
    // save_settings fails its argument check before it runs, and that message reaches the page
    // unchanged.
    const auto answers = call("settings", "save_settings", Json::object());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0],
              fail("invalid args `sourceDir` for command `save_settings`: missing required key sourceDir"));
}

TEST_F(BridgeTest, AnswersTaskCommandsOnTheMainLoopNotOnTheWorker) {
    std::vector<Result<Json>> answers;
    std::thread::id answered_on;
    bridge_.handle(PageCall{"main", Origin::Local, "slow_echo", Json{{"text", "hei"}}},
                   [&](Result<Json> answer) {
                       answered_on = std::this_thread::get_id();
                       answers.push_back(std::move(answer));
                   });
    // The worker has finished, yet no answer has been given: the answer was posted rather than
    // called from the worker.
    runtime_.wait_idle();
    EXPECT_TRUE(answers.empty());
    // Exactly one queued item, which is the answer.
    EXPECT_EQ(loop_.run_pending(), 1u);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], Json("hei"));
    // The answer is given on the thread that runs the loop.
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST_F(BridgeTest, RefusesShellCommandsOutsideTheTableFromEitherWindow) {
    bool ran = false;
    // A handler exists for set_title, but the permission table refuses all these keys in both
    // windows, so the handler never runs. The refusal text begins with a capital C, unlike the
    // not-found text.
    bridge_.add_plugin_command("plugin:window|set_title", [&](const PluginCall&, Reply reply) {
        ran = true;
        reply.send(Json(nullptr));
    });
    for (const char* window : {"main", "settings"}) {
        for (const char* key : {"plugin:window|set_title", "plugin:shell|execute", "plugin:shell|spawn",
                                "plugin:shell|kill", "plugin:fs|read_text_file"}) {
            const auto answers = call(window, key, Json{{"title", "x"}});
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0], fail("Command " + std::string(key) + " not allowed by ACL"));
        }
    }
    EXPECT_FALSE(ran);
}

TEST_F(BridgeTest, RefusesEverythingFromAnotherWindowOrAPageFromElsewhere) {
    // A window missing from the table ("popup") is refused. A Remote origin is refused even for
    // ping, which local windows may call. Nothing is pushed, because emit never ran.
    EXPECT_EQ(call("popup", "plugin:event|emit", Json{{"event", "x"}})[0],
              fail("Command plugin:event|emit not allowed by ACL"));
    EXPECT_EQ(call("main", "plugin:event|emit", Json{{"event", "x"}}, Origin::Remote)[0],
              fail("Command plugin:event|emit not allowed by ACL"));
    EXPECT_EQ(call("main", "ping", Json::object(), Origin::Remote)[0],
              fail("Command ping not allowed by ACL"));
    EXPECT_TRUE(pushed_.empty());
}

TEST_F(BridgeTest, AnswersAGrantedPluginThatIsNotThereWithTheNotFoundText) {
    // The table allows this key but no handler is registered, so it gets the not-found text.
    // Together with the ACL test, this shows that permission is checked before the handler is
    // looked up.
    EXPECT_EQ(call("main", "plugin:menu|new")[0], fail("command plugin:menu|new not found"));
}

TEST_F(BridgeTest, AnswersACallWhosePluginFailsWithoutAnswering) {
    // The handler throws and never sends. The caller still gets exactly one answer, a failure,
    // whose text is not checked.
    bridge_.add_plugin_command("plugin:window|show",
                               [](const PluginCall&, Reply) { throw std::runtime_error("boom"); });
    const auto answers = call("main", "plugin:window|show");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());
}

TEST_F(BridgeTest, DeliversEventsToTheListenersOfEveryWindow) {
    // listen answers with the handler id it was given.
    ASSERT_EQ(call("settings", "plugin:event|listen", Json{{"event", "settings-saved"}, {"handler", 3}})[0],
              Json(3));
    ASSERT_EQ(call("main", "plugin:event|listen", Json{{"event", "settings-saved"}, {"handler", 9}})[0],
              Json(9));
    ASSERT_EQ(call("main", "plugin:event|listen", Json{{"event", "logged-out"}, {"handler", 10}})[0],
              Json(10));

    // An emit from one window reaches the listeners of every window, one push per window, in the
    // order the vector checks: main, then settings.
    ASSERT_EQ(call("settings", "plugin:event|emit", Json{{"event", "settings-saved"}})[0], Json(nullptr));
    EXPECT_EQ(pushed_, (std::vector<Pushed>{
                           {"main", event_message({9}, "settings-saved", nullptr)},
                           {"settings", event_message({3}, "settings-saved", nullptr)},
                       }));

    pushed_.clear();
    // emit_to reaches only the target window, and settings has no logged-out listener. Only main's
    // push arrives, carrying the payload. An event that nobody listens to pushes nothing.
    call("main", "plugin:event|emit_to",
         Json{{"target", "main"}, {"event", "logged-out"}, {"payload", {{"a", 1}}}});
    call("main", "plugin:event|emit_to", Json{{"target", "settings"}, {"event", "logged-out"}});
    call("main", "plugin:event|emit", Json{{"event", "nobody-listens"}});
    EXPECT_EQ(pushed_, (std::vector<Pushed>{{"main", event_message({10}, "logged-out", Json{{"a", 1}})}}));
}

TEST_F(BridgeTest, StopsDeliveringAfterUnlistenAndWhenThePageIsReplaced) {
    call("main", "plugin:event|listen", Json{{"event", "mount-changed"}, {"handler", 1}});
    call("main", "plugin:event|listen", Json{{"event", "mount-changed"}, {"handler", 2}});
    call("main", "plugin:event|emit", Json{{"event", "mount-changed"}});
    ASSERT_EQ(pushed_.size(), 1u);
    // Two handlers for one event in one window share a single push, whose ids list both in the
    // order they were registered.
    EXPECT_EQ(pushed_[0].message["ids"], Json::array({1, 2}));

    // unlisten names the handler id by the key eventId.
    EXPECT_EQ(call("main", "plugin:event|unlisten", Json{{"event", "mount-changed"}, {"eventId", 1}})[0],
              Json(nullptr));
    call("main", "plugin:event|emit", Json{{"event", "mount-changed"}});
    ASSERT_EQ(pushed_.size(), 2u);
    EXPECT_EQ(pushed_[1].message["ids"], Json::array({2}));

    // forget_page drops that window's listeners, so the next emit pushes nothing.
    bridge_.forget_page("main");
    call("main", "plugin:event|emit", Json{{"event", "mount-changed"}});
    EXPECT_EQ(pushed_.size(), 2u);
}

TEST_F(BridgeTest, CarriesTheProgramsEventsFromWorkersToThePagesOnTheMainLoop) {
    call("main", "plugin:event|listen", Json{{"event", "mirror-log"}, {"handler", 5}});
    // call_and_wait runs the loop once, and that carries both the answer and the event the worker
    // emitted.
    EXPECT_EQ(call_and_wait("main", "tell_everyone"), Json(nullptr));
    EXPECT_EQ(pushed_, (std::vector<Pushed>{{"main", event_message({5}, "mirror-log", "linje")}}));
}

TEST_F(BridgeTest, GathersWhatComesWhileAPageIsBusyIntoItsNextMessage) {
    call("main", "plugin:event|listen", Json{{"event", "mirror-log"}, {"handler", 5}});
    call("settings", "plugin:event|listen", Json{{"event", "mirror-log"}, {"handler", 6}});
    pages_busy_ = true;
    auto emit_lines = [&](int from, int to) {
        std::thread worker([&] {
            for (int i = from; i < to; ++i) emitter_.emit("mirror-log", Json("linje " + std::to_string(i)));
        });
        worker.join();
    };

    // One turn of the loop takes what the worker sent meanwhile: one message to each page.
    emit_lines(0, 1000);
    // The 1000 emits from the worker left one item on the queue, not 1000. Running it sends one
    // message to each of the two listening windows.
    EXPECT_EQ(loop_.run_pending(), 1u);
    ASSERT_EQ(messages_.size(), 2u);
    // More while the pages are busy: it waits, and goes as one message when each page is done.
    emit_lines(1000, 1010);
    loop_.run_pending();
    // Neither page has acknowledged yet, so the next ten lines stay with the bridge even after the
    // loop runs.
    EXPECT_EQ(messages_.size(), 2u);
    // Releasing the two held acknowledgements sends each page its waiting lines as one message: 2
    // + 2 = 4. pages_busy_ is still set, so these new messages are held in turn.
    for (auto& received : std::exchange(held_, {})) received();
    EXPECT_EQ(messages_.size(), 4u);

    // For each window, all 1010 lines arrived in emit order, carrying only that window's handler
    // id.
    for (const auto& [window, id] : {std::pair{"main", 5}, std::pair{"settings", 6}}) {
        std::vector<Json> lines;
        for (const Pushed& push : pushed_) {
            if (push.window != window) continue;
            EXPECT_EQ(push.message["ids"], Json::array({id}));
            lines.push_back(push.message["payload"]["payload"]);
        }
        ASSERT_EQ(lines.size(), 1010u) << window;
        for (int i = 0; i < 1010; ++i) EXPECT_EQ(lines[i], Json("linje " + std::to_string(i)));
    }
}

TEST_F(BridgeTest, SendsABacklogInPartsOf64KiBAtMost) {
    call("main", "plugin:event|listen", Json{{"event", "mirror-log"}, {"handler", 5}});
    pages_busy_ = true;
    // 1000 lines of 1000 bytes make about 1,000,000 bytes of backlog. At 65,536 bytes per message
    // that takes at least 1,000,000 / 65,536 ≈ 15.3, so 16 messages.
    const std::string line(1000, 'x');
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) emitter_.emit("mirror-log", Json(line));
    });
    worker.join();
    // The loop runs only this once. The loop below only acknowledges, so each further part must be
    // sent from inside the acknowledgement itself.
    loop_.run_pending();
    while (!held_.empty()) std::exchange(held_, {}).front()();

    // Splitting the backlog loses nothing: each line is still its own push.
    EXPECT_EQ(pushed_.size(), 1000u);
    ASSERT_GE(messages_.size(), 16u);
    for (const std::string& message : messages_) EXPECT_LE(message.size(), 64u * 1024);
}

TEST_F(BridgeTest, KeepsTheOrderOfEventsAndChannelMessagesAndDropsWhatAReplacedPageDidNotGet) {
    std::optional<Channel> channel;
    bridge_.add_plugin_command("plugin:updater|download_and_install",
                               [&](const PluginCall& call, Reply reply) {
                                   // The channel comes from the call's onEvent argument, written
                                   // as an object with the marker key and id 7.
                                   channel = *bridge_.channel(call, "onEvent");
                                   reply.send(Json(nullptr));
                               });
    call("main", "plugin:updater|download_and_install", Json{{"onEvent", {{"__zorvChannel", 7}}}});
    call("main", "plugin:event|listen", Json{{"event", "mirror-log"}, {"handler", 5}});
    pages_busy_ = true;
    std::thread worker([&] {
        for (int i = 0; i < 4; ++i) {
            emitter_.emit("mirror-log", Json(i));
            channel->send(Json(i));
        }
    });
    worker.join();
    loop_.run_pending();
    std::vector<std::pair<Json, Json>> order;
    for (const Pushed& push : pushed_) order.emplace_back(push.message["ids"], push.message["payload"]);
    // Events and channel messages share the window's queue, and arrive interleaved exactly as the
    // worker sent them.
    EXPECT_EQ(order, (std::vector<std::pair<Json, Json>>{
                         {Json::array({5}), Json{{"event", "mirror-log"}, {"payload", 0}}},
                         {Json::array({7}), Json(0)},
                         {Json::array({5}), Json{{"event", "mirror-log"}, {"payload", 1}}},
                         {Json::array({7}), Json(1)},
                         {Json::array({5}), Json{{"event", "mirror-log"}, {"payload", 2}}},
                         {Json::array({7}), Json(2)},
                         {Json::array({5}), Json{{"event", "mirror-log"}, {"payload", 3}}},
                         {Json::array({7}), Json(3)},
                     }));

    // The page is replaced while it still owes an answer: what waited for it goes nowhere.
    emitter_.emit("mirror-log", Json("for the old page"));
    // The emit just above waited for main, which still owed an acknowledgement. Once the page is
    // forgotten, releasing that acknowledgement pushes nothing, so the count stays at 8.
    bridge_.forget_page("main");
    for (auto& received : std::exchange(held_, {})) received();
    EXPECT_EQ(pushed_.size(), 8u);
    // The new page listens afresh, and its event is pushed without running the loop.
    call("main", "plugin:event|listen", Json{{"event", "mirror-log"}, {"handler", 1}});
    emitter_.emit("mirror-log", Json("for the new page"));
    ASSERT_EQ(pushed_.size(), 9u);
    EXPECT_EQ(pushed_.back().message, event_message({1}, "mirror-log", "for the new page"));
}

TEST_F(BridgeTest, RejectsEventCallsWithoutTheirArguments) {
    // Event commands report missing or mistyped arguments in the same "invalid args" form, naming
    // the key and the type expected.
    EXPECT_EQ(call("main", "plugin:event|listen", Json{{"handler", 1}})[0],
              fail("invalid args `event` for command `plugin:event|listen`: missing required key event"));
    EXPECT_EQ(
        call("main", "plugin:event|listen", Json{{"event", "x"}, {"handler", "1"}})[0],
        fail("invalid args `handler` for command `plugin:event|listen`: invalid type: string \"1\", expected "
             "a 64-bit integer"));
    EXPECT_EQ(call("main", "plugin:event|emit_to", Json{{"event", "x"}})[0],
              fail("invalid args `target` for command `plugin:event|emit_to`: missing required key target"));
}

TEST_F(BridgeTest, SendsChannelMessagesToTheCallingPageInOrder) {
    std::optional<Channel> channel;
    bridge_.add_plugin_command("plugin:updater|download_and_install",
                               [&](const PluginCall& call, Reply reply) {
                                   auto named = bridge_.channel(call, "onEvent");
                                   // channel fails for an argument that lacks the channel shape,
                                   // and the handler passes the failure text on to the page.
                                   if (!named) return reply.send(fail(named.error()));
                                   channel = *named;
                                   reply.send(Json(nullptr));
                               });
    EXPECT_EQ(call("settings", "plugin:updater|download_and_install",
                   Json{{"onEvent", {{"__zorvChannel", 12}}}})[0],
              Json(nullptr));
    ASSERT_TRUE(channel);
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) channel->send(Json{{"event", "Progress"}, {"chunkLength", i}});
    });
    worker.join();
    // The sends came from a worker, so nothing arrives before the loop runs. After that, all three
    // go to the calling window under id 12, in order.
    EXPECT_TRUE(pushed_.empty());
    loop_.run_pending();
    ASSERT_EQ(pushed_.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pushed_[i].window, "settings");
        EXPECT_EQ(pushed_[i].message,
                  (Json{{"ids", {12}}, {"payload", {{"event", "Progress"}, {"chunkLength", i}}}}));
    }

    // A bare number is not a channel, even when it equals a channel id.
    EXPECT_EQ(
        call("main", "plugin:updater|download_and_install", Json{{"onEvent", 12}})[0],
        fail("invalid args `onEvent` for command `plugin:updater|download_and_install`: expected a channel"));
}

}  // namespace
}  // namespace zorv::shell
