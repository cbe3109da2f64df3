/*
 * Tests the Dispatcher, which finds a command by its exact name in a table, checks the payload
 * against the command's declared argument types through take_args, and runs the body either inline
 * or as a task. Each test builds a table of Command values and dispatches through Answer, which
 * turns the Reply into a promise that can be awaited with a time-out and counts every delivery. An
 * unknown name makes dispatch return false and leaves the reply unsent, so the caller answers it.
 * Later tests cover argument order, answers from other threads, concurrent calls, and bodies that
 * throw or drop their reply.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"

namespace zorv {
namespace {

// Discards every event, so the fixture's App can be built without anything listening.
class NullEmitter final : public Emitter {
  public:
    void emit(std::string_view, const Json&) override {}
};

// One call's answer, waited for with a time-out so a lost answer fails the test instead of hanging it.
struct Answer {
    // The future is taken in its member initializer, which runs after promise's because promise is
    // declared first.
    std::promise<Result<Json>> promise;
    std::future<Result<Json>> future = promise.get_future();
    // Counts every call of the reply, not only the first, so tests can prove that exactly one
    // answer was sent.
    std::atomic<int> deliveries{0};

    Reply reply() {
        return Reply([this](Result<Json> result) {
            // fetch_add returns the earlier count, so only the call that moves it from 0 to 1
            // fulfils the promise; a second set_value would throw std::future_error, so later
            // calls only raise the count.
            if (deliveries.fetch_add(1) == 0) promise.set_value(std::move(result));
        });
    }
    // Dispatches a call whose answer lands here.
    bool dispatch(Dispatcher& dispatcher, std::string_view name, const Json& payload) {
        // dispatch is given the Reply as a named object; when the name is unknown, the caller
        // still holds it and can send through it, as the first test does.
        Reply answer_here = reply();
        return dispatcher.dispatch(name, payload, answer_here);
    }
    Result<Json> get() {
        // A lost answer waits ten seconds, records a failure and returns an error result, so later
        // checks still run instead of blocking forever.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return fail("no answer");
        }
        return future.get();
    }
};

// Members are built in declaration order, so emitter and runtime exist before app is constructed
// from them.
class DispatcherTest : public ::testing::Test {
  protected:
    NullEmitter emitter;
    TaskRuntime runtime{4};
    App app{emitter, runtime};
};

// Every rejected name differs from "ping" only in case, surrounding blanks, one extra or missing
// letter, a trailing newline, or is empty or another name.
TEST_F(DispatcherTest, NamesMatchWholeAndByteForByte) {
    Dispatcher dispatcher(core_commands(), app);
    for (const char* name :
         {"Ping", "PING", " ping", "ping ", "pingg", "pin", "", "ping\n", "get_activity2"}) {
        Answer answer;
        Reply reply = answer.reply();
        EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), reply)) << '"' << name << '"';
        // The deliveries count must still be 0 after a false return.
        EXPECT_EQ(answer.deliveries, 0) << "an unknown name is left to the caller to answer";
        // The caller's own not-found answer must arrive unchanged, which shows dispatch did not
        // already use this reply.
        reply.send(fail(not_found_text(name)));
        EXPECT_EQ(answer.get(), fail(not_found_text(name)));
    }
    Answer answer;
    ASSERT_TRUE(answer.dispatch(dispatcher, "ping", Json{{"anything", 1}}));
    // The count is read right after dispatch returns, with no wait, so an inline body must have
    // answered on this thread.
    EXPECT_EQ(answer.deliveries, 1) << "an inline command is answered before dispatch returns";
    EXPECT_EQ(answer.get(), Json("pong fra karvelid 🌙"));
    // Pins the byte length of the expected text: 18 ASCII bytes plus 4 UTF-8 bytes for the moon
    // emoji make 22.
    EXPECT_EQ(std::string("pong fra karvelid 🌙").size(), 22u);
}

TEST_F(DispatcherTest, NotFoundTextNamesTheCommand) {
    EXPECT_EQ(not_found_text("Ping"), "command Ping not found");
}

// One row of the argument table: a type, the raw JSON for key "v", and whether take_args should
// accept it.
struct ArgCase {
    ArgType type;
    const char* payload;  // the value of key "v", or nothing when absent
    bool accepted;
    const char* expected;  // taken value as JSON, or a piece of the rejection text
};

// Reads "v" back through the accessor matching the type, so the compared value is what a body
// would see; the default branch serves TextList, the only other type in the case table.
Json taken_as_json(const Args& args, ArgType type) {
    switch (type) {
        case ArgType::Text:
            return args.text("v");
        case ArgType::OptionalText:
            // An absent key and an explicit null both come back as JSON null.
            return args.optional_text("v") ? Json(*args.optional_text("v")) : Json(nullptr);
        case ArgType::Flag:
            return args.flag("v");
        case ArgType::Int64:
            return args.int64("v");
        default:
            return args.text_list("v");
    }
}

// Int64 takes whole numbers within the signed 64-bit range only: 9223372036854775808 is one past
// INT64_MAX and is refused, and 5.0 and 1e3 are refused even though their values are whole.
TEST_F(DispatcherTest, EachArgumentTypeTakesOnlyItsJsonForms) {
    const ArgCase cases[] = {
        {ArgType::Text, "\"a\"", true, "\"a\""},
        {ArgType::Text, "\"\"", true, "\"\""},
        {ArgType::Text, "5", false, "invalid type: integer `5`, expected a string"},
        {ArgType::Text, "null", false, "invalid type: null, expected a string"},
        {ArgType::Text, nullptr, false, "missing required key v"},
        {ArgType::OptionalText, nullptr, true, "null"},
        {ArgType::OptionalText, "null", true, "null"},
        {ArgType::OptionalText, "\"x\"", true, "\"x\""},
        {ArgType::OptionalText, "false", false, "expected a string or null"},
        {ArgType::Flag, "true", true, "true"},
        {ArgType::Flag, "false", true, "false"},
        {ArgType::Flag, "\"true\"", false, "invalid type: string \"true\", expected a boolean"},
        {ArgType::Flag, "1", false, "expected a boolean"},
        {ArgType::Flag, nullptr, false, "missing required key v"},
        {ArgType::Int64, "-5", true, "-5"},
        {ArgType::Int64, "9223372036854775807", true, "9223372036854775807"},
        {ArgType::Int64, "-9223372036854775808", true, "-9223372036854775808"},
        {ArgType::Int64, "9223372036854775808", false, "expected a 64-bit integer"},
        {ArgType::Int64, "1.5", false, "invalid type: floating point `1.5`, expected a 64-bit integer"},
        {ArgType::Int64, "5.0", false, "expected a 64-bit integer"},
        {ArgType::Int64, "1e3", false, "expected a 64-bit integer"},
        {ArgType::Int64, "\"5\"", false, "expected a 64-bit integer"},
        {ArgType::TextList, "[]", true, "[]"},
        {ArgType::TextList, "[\"a\",\"b\"]", true, "[\"a\",\"b\"]"},
        {ArgType::TextList, "\"a\"", false, "expected a sequence of strings"},
        {ArgType::TextList, "[\"a\",1]", false, "expected a string at index 1"},
        {ArgType::TextList, "null", false, "expected a sequence of strings"},
    };
    for (const ArgCase& c : cases) {
        // A one-argument command named "probe"; the body captures the type by value because the
        // loop variable c ends with each iteration.
        Command command{
            "probe", Runs::Inline, {{"v", c.type}}, [type = c.type](const Args& args) -> Result<Json> {
                return taken_as_json(args, type);
            }};
        Json payload = Json::object();
        // A null payload pointer leaves the key out entirely, which is what separates "missing
        // required key v" from "invalid type: null".
        if (c.payload) payload["v"] = Json::parse(c.payload);
        // Calls take_args directly, without a dispatcher, so only argument checking is tested
        // here.
        auto taken = take_args(command, payload, app);
        SCOPED_TRACE(std::string("payload ") + (c.payload ? c.payload : "(absent)"));
        if (c.accepted) {
            ASSERT_TRUE(taken) << taken.error();
            EXPECT_EQ(taken_as_json(*taken, c.type), Json::parse(c.expected));
        } else {
            ASSERT_FALSE(taken);
            // The expected text only has to appear inside the error, which also must begin with
            // the prefix naming the argument and the command; rfind from position 0 is a
            // starts-with check.
            EXPECT_NE(taken.error().find(c.expected), std::string::npos) << taken.error();
            EXPECT_EQ(taken.error().rfind("invalid args `v` for command `probe`: ", 0), 0u) << taken.error();
        }
    }
}

// Arguments are checked in declared order, and the first bad one ends the call with its name
// before the body runs.
TEST_F(DispatcherTest, FirstBadArgumentStopsTheCallBeforeTheBody) {
    std::atomic<int> runs{0};
    std::vector<Command> table;
    table.push_back({"two",
                     Runs::Inline,
                     {{"a", ArgType::Text}, {"b", ArgType::Flag}},
                     [&runs](const Args&) -> Result<Json> {
                         ++runs;
                         return Json(nullptr);
                     }});
    Dispatcher dispatcher(std::move(table), app);

    struct {
        Json payload;
        const char* named;
    } cases[] = {
        {Json{{"b", "not a flag"}}, "`a`"},        // a missing: b is never looked at
        {Json{{"a", "x"}, {"b", "true"}}, "`b`"},  // a fine, b mistyped
        {Json{{"a", 1}, {"b", 1}}, "`a`"},         // both bad: the first one is named
    };
    for (const auto& c : cases) {
        Answer answer;
        // dispatch still returns true, because the name is known; the argument failure comes back
        // through the reply.
        ASSERT_TRUE(answer.dispatch(dispatcher, "two", c.payload));
        auto result = answer.get();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(std::string("invalid args ") + c.named), std::string::npos)
            << result.error();
    }
    // None of the three rejected calls reached the body.
    EXPECT_EQ(runs, 0);

    Answer extra_keys;
    // Key "c" is named by no argument and must not cause a refusal.
    ASSERT_TRUE(extra_keys.dispatch(dispatcher, "two", Json{{"a", "x"}, {"b", true}, {"c", 1}}));
    EXPECT_TRUE(extra_keys.get()) << "keys that no argument names are ignored";
    EXPECT_EQ(runs, 1);
}

// A task command with a missing argument is refused through its reply, on a thread other than the
// caller's, and its body never runs.
TEST_F(DispatcherTest, TaskCommandIsRejectedFromItsTask) {
    std::atomic<bool> body_ran{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<Command> table;
    table.push_back({"mirror_like",
                     Runs::Task,
                     {{"app", ArgType::AppHandle}, {"dryRun", ArgType::Flag}},
                     [&body_ran](const Args&) -> Result<Json> {
                         body_ran = true;
                         return Json(0);
                     }});
    // The body blocks on the shared future until the test calls release.set_value(); the
    // shared_future is captured by copy.
    table.push_back({"gate", Runs::Task, {}, [released](const Args&) -> Result<Json> {
                         released.wait();
                         return Json(nullptr);
                     }});
    Dispatcher dispatcher(std::move(table), app);

    Answer answer;
    std::thread::id answered_on;
    // A hand-made Reply that records the answering thread before fulfilling answer's promise; it
    // bypasses Answer::reply, so answer.deliveries stays unused here.
    Reply reply([&](Result<Json> result) {
        answered_on = std::this_thread::get_id();
        answer.promise.set_value(std::move(result));
    });
    ASSERT_TRUE(dispatcher.dispatch("mirror_like", Json::object(), reply));
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("missing required key dryRun"), std::string::npos) << result.error();
    EXPECT_NE(answered_on, std::this_thread::get_id());
    EXPECT_FALSE(body_ran);

    // A task call is pending until its body ends; dispatch itself returns at once.
    Answer pending;
    ASSERT_TRUE(pending.dispatch(dispatcher, "gate", Json::object()));
    // Fifty milliseconds without an answer while gate is blocked shows that the call is still
    // pending after dispatch has returned.
    EXPECT_EQ(pending.future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(pending.get());
}

// 2000 calls from 4 threads; thread t takes indices t, t+4, t+8 and so on. Odd indices go to echo,
// which fails on multiples of 3, and even ones to later: i=3 gives "tredelt 3", i=6 gives 6
// through later, and i=9 gives "tredelt 9".
TEST_F(DispatcherTest, EveryConcurrentTaskCallIsAnsweredExactlyOnce) {
    std::vector<Command> table;
    table.push_back({"echo", Runs::Task, {{"n", ArgType::Int64}}, [](const Args& args) -> Result<Json> {
                         if (args.int64("n") % 3 == 0)
                             return fail("tredelt " + std::to_string(args.int64("n")));
                         return Json(args.int64("n"));
                     }});
    // An AsyncBody gets Args by value and owns the Reply; it moves the reply into a new runtime
    // task, so the answer comes after the body has returned.
    table.push_back({"later", Runs::Task, {{"n", ArgType::Int64}}, AsyncBody([this](Args args, Reply reply) {
                         // Answers from another task, the way a body that waits on a timer does.
                         runtime.spawn([n = args.int64("n"), reply = std::move(reply)]() mutable {
                             reply.send(Json(n));
                         });
                     })});
    Dispatcher dispatcher(std::move(table), app);

    constexpr int kCalls = 2000;
    std::vector<Answer> answers(kCalls);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = t; i < kCalls; i += 4) {
                const char* name = i % 2 ? "echo" : "later";
                // ASSERT_TRUE inside the thread's lambda only returns from that lambda when it
                // fails; the answer checks below still run for every index.
                ASSERT_TRUE(answers[i].dispatch(dispatcher, name, Json{{"n", i}}));
            }
        });
    }
    // All callers are joined before any answer is read, so each index has been dispatched.
    for (auto& caller : callers) caller.join();
    for (int i = 0; i < kCalls; ++i) {
        auto result = answers[i].get();
        if (i % 2 && i % 3 == 0) {
            EXPECT_EQ(result, fail("tredelt " + std::to_string(i)));
        } else {
            EXPECT_EQ(result, Json(i));
        }
    }
    // Waiting for the runtime to go idle lets any late second delivery happen before the counts
    // are checked.
    runtime.wait_idle();
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i].deliveries, 1) << i;
}

// A thrown exception becomes the error "internal error:" followed by its message, and an async
// body that drops its Reply unsent still yields one failing answer.
TEST_F(DispatcherTest, BodiesThatThrowOrDropTheirReplyStillAnswerOnce) {
    std::vector<Command> table;
    table.push_back(
        {"throws", Runs::Inline, {}, [](const Args&) -> Result<Json> { throw std::runtime_error("au"); }});
    table.push_back({"drops", Runs::Task, {}, AsyncBody([](Args, Reply) {})});
    Dispatcher dispatcher(std::move(table), app);

    Answer thrown;
    ASSERT_TRUE(thrown.dispatch(dispatcher, "throws", Json::object()));
    EXPECT_EQ(thrown.get(), fail("internal error: au"));

    Answer dropped;
    ASSERT_TRUE(dropped.dispatch(dispatcher, "drops", Json::object()));
    EXPECT_FALSE(dropped.get());
    // After the runtime is idle, the dropped reply has still been delivered only once.
    runtime.wait_idle();
    EXPECT_EQ(dropped.deliveries, 1);
}

}  // namespace
}  // namespace zorv
