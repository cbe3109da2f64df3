/*
 * Connects pages to the program. read_page_call turns a page's JSON text into a PageCall.
 * Bridge::handle sends it to the program's dispatcher or, for "plugin:" commands, through the
 * permission check to a registered handler, and answers through a Reply posted to the main thread.
 * Going the other way, emit, emit_to and push queue texts per window under the mutex and ask for
 * one main-thread turn. send_next then gives each window one batch and waits for the page to take
 * it. The event commands keep the listener table that emit reads.
 */
#include "shell/bridge.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace zorv::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelKey = "__zorvChannel";
// A message to a page holds pushes up to about this size (one push may be larger alone), so a page that
// falls behind gets its backlog in parts it can take between two frames.
constexpr std::size_t kMessageBytes = std::size_t{64} * 1024;

}  // namespace

const Json* PluginArgs::find(std::string_view key) const {
    if (!call_.args.is_object()) return nullptr;
    const auto found = call_.args.find(key);
    return found == call_.args.end() ? nullptr : &*found;
}

template <class T>
Result<T> PluginArgs::take(std::string_view key, ArgType type) const {
    // Each caller below pairs T with its matching ArgType, because std::get on any other
    // alternative throws.
    auto taken = take_arg(call_.command, call_.args, ArgSpec{key, type});
    if (!taken) return fail(taken.error());
    return std::get<T>(std::move(*taken));
}

Result<std::string> PluginArgs::text(std::string_view key) const {
    return take<std::string>(key, ArgType::Text);
}

Result<std::optional<std::string>> PluginArgs::optional_text(std::string_view key) const {
    return take<std::optional<std::string>>(key, ArgType::OptionalText);
}

Result<std::int64_t> PluginArgs::int64(std::string_view key) const {
    return take<std::int64_t>(key, ArgType::Int64);
}

Result<std::vector<std::string>> PluginArgs::text_list(std::string_view key) const {
    return take<std::vector<std::string>>(key, ArgType::TextList);
}

Result<bool> PluginArgs::flag_or(std::string_view key, bool absent) const {
    const Json* value = find(key);
    // A missing key and an explicit null both give the caller's default; only a value that is
    // present must be a boolean.
    if (value == nullptr || value->is_null()) return absent;
    return take<bool>(key, ArgType::Flag);
}

Json PluginArgs::value(std::string_view key) const {
    const Json* value = find(key);
    return value == nullptr ? Json(nullptr) : *value;
}

Result<Json> PluginArgs::object(std::string_view key) const {
    const Json* value = find(key);
    // Absent or null is read as an empty map, so optional settings need no special case.
    if (value == nullptr || value->is_null()) return Json::object();
    if (!value->is_object())
        return fail(invalid_arg_text(call_.command, key, wrong_type_text(*value, "a map")));
    return *value;
}

void Channel::send(Json message) const {
    bridge_->push(window_, {id_}, std::move(message));
}

Result<PageCall> read_page_call(std::string_view message, std::string window, config::Origin origin) {
    auto parsed = parse_strict(message);
    // Bad JSON, a non-object, and a missing or non-string cmd all get the same "malformed call"
    // answer.
    if (!parsed || !parsed->is_object()) return fail("malformed call");
    const auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string()) return fail("malformed call");
    const auto args = parsed->find("args");
    // args is taken as sent, whatever its type, and becomes an empty object when left out.
    return PageCall{std::move(window), origin, cmd->get<std::string>(),
                    args != parsed->end() ? std::move(*args) : Json::object()};
}

Bridge::Bridge(PostToMain post, PushToPage push) : post_(std::move(post)), push_(std::move(push)) {
    // The event commands are registered here, so every Bridge answers listen, unlisten, emit and
    // emit_to from the start.
    add_event_commands();
}

void Bridge::add_plugin_command(std::string key, PluginHandler handler) {
    plugins_.insert_or_assign(std::move(key), std::move(handler));
}

void Bridge::handle(PageCall call, Answer answer) {
    // The answer may come from a worker thread; the page is reached only from the main thread.
    Reply reply([post = post_, answer = std::move(answer)](Result<Json> result) {
        // Each result is handed to post as a task of its own, so `answer` runs on the main thread
        // whichever thread sent the result.
        post([answer, result = std::move(result)] { answer(result); });
    });

    if (!call.cmd.starts_with(kPluginPrefix)) {
        // The program's own commands are open to both windows, but only to the program's own pages.
        if (call.origin != config::Origin::Local) return reply.send(fail(config::not_allowed_text(call.cmd)));
        // A missing dispatcher and one that does not know the command both give the same "not
        // found" answer.
        if (dispatcher_ == nullptr || !dispatcher_->dispatch(call.cmd, call.args, reply)) {
            reply.send(fail(not_found_text(call.cmd)));
        }
        return;
    }

    const config::Caller caller{call.window, call.window, call.origin};
    if (permissions_ == nullptr) return reply.send(fail(config::not_allowed_text(call.cmd)));
    if (auto allowed = permissions_->check(call.cmd, caller); !allowed)
        return reply.send(fail(allowed.error()));
    const auto found = plugins_.find(call.cmd);
    if (found == plugins_.end()) return reply.send(fail(not_found_text(call.cmd)));
    try {
        // The call and the Reply are passed on; from here the handler does the answering, now or
        // later.
        found->second(PluginCall{call.cmd, call.window, call.args}, std::move(reply));
    } catch (const std::exception& error) {
        // The Reply, dropped with the handler's frame, has answered the page already.
        std::fprintf(stderr, "zorv-files: %s failed: %s\n", call.cmd.c_str(), error.what());
    }
}

namespace {

// {"event": event, "payload": payload} as JSON text.
std::string event_text(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = event;
    message["payload"] = payload;
    return to_json_text(message);
}

// One push as the page reads it: {"ids": [ids], "payload": payload (JSON text)}.
std::string push_text(const std::set<std::int64_t>& ids, std::string_view payload) {
    std::string text = R"({"ids":[)";
    // std::set gives the ids in ascending order with no repeats, and a comma goes before every id
    // but the first. For example, ids {3, 7} give {"ids":[3,7],"payload":...}.
    for (const std::int64_t id : ids) {
        if (text.back() != '[') text.push_back(',');
        text += std::to_string(id);
    }
    text += R"(],"payload":)";
    text.append(payload);
    text.push_back('}');
    return text;
}

}  // namespace

void Bridge::emit(std::string event, Json payload) {
    // The text is built once, outside the lock, and then copied into each window's push together
    // with that window's handler ids.
    const std::string message = event_text(event, payload);
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        // Windows with no handlers for this event get nothing, and ask ends true if any queue_push
        // asked for a turn.
        for (const auto& [window, events] : listeners_) {
            const auto handlers = events.find(event);
            if (handlers != events.end() && !handlers->second.empty())
                ask |= queue_push(window, push_text(handlers->second, message));
        }
    }
    if (ask) post_([this] { send_ready(); });
}

void Bridge::emit_to(std::string window, std::string event, Json payload) {
    const std::string message = event_text(event, payload);
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        const auto page = listeners_.find(window);
        if (page == listeners_.end()) return;
        const auto handlers = page->second.find(event);
        if (handlers != page->second.end() && !handlers->second.empty())
            ask = queue_push(window, push_text(handlers->second, message));
    }
    if (ask) post_([this] { send_ready(); });
}

void Bridge::push(std::string window, std::vector<std::int64_t> ids, Json payload) {
    // The payload goes to the given channel ids whether or not the window has event listeners.
    std::string text = push_text({ids.begin(), ids.end()}, to_json_text(payload));
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        ask = queue_push(window, std::move(text));
    }
    if (ask) post_([this] { send_ready(); });
}

bool Bridge::queue_push(const std::string& window, std::string push) {
    outgoing_[window].push_back(std::move(push));
    // Only the first push since the last send_ready asks for a turn; later ones ride along, so
    // many pushes cost one post. For example, three emits before the main thread runs return true,
    // false, false.
    return !std::exchange(turn_asked_, true);
}

void Bridge::send_ready() {
    std::vector<std::string> windows;
    {
        std::lock_guard lock(mutex_);
        // turn_asked_ is cleared before the windows are read, so a push that arrives while sending
        // is under way asks for a new turn.
        turn_asked_ = false;
        for (const auto& [window, pushes] : outgoing_) windows.push_back(window);
    }
    for (const std::string& window : windows) send_next(window);
}

void Bridge::send_next(const std::string& window) {
    // A window still waiting for the page to take its last message gets nothing now; the callback
    // given to push_ resumes it.
    if (awaiting_.contains(window)) return;
    std::string message;
    {
        std::lock_guard lock(mutex_);
        const auto found = outgoing_.find(window);
        if (found == outgoing_.end()) return;
        std::deque<std::string>& pushes = found->second;
        message = "[" + std::move(pushes.front());
        pushes.pop_front();
        // The 2 covers the comma and the closing bracket. For example, "[" plus a 40000-byte push
        // makes 40001 bytes; a next push of 30000 bytes would make 70003, above 65536, so it waits
        // for the next batch. The first push is always taken, however large.
        while (!pushes.empty() && message.size() + pushes.front().size() + 2 <= kMessageBytes) {
            message.push_back(',');
            message.append(pushes.front());
            pushes.pop_front();
        }
        message.push_back(']');
        // An emptied queue is erased, so send_ready lists only windows that have pushes waiting.
        if (pushes.empty()) outgoing_.erase(found);
    }
    awaiting_.insert(window);
    // The callback clears the wait and sends the next batch, if there is one, so a page gets one
    // batch at a time.
    push_(window, std::move(message), [this, window] {
        awaiting_.erase(window);
        send_next(window);
    });
}

void Bridge::forget_page(std::string_view window) {
    std::lock_guard lock(mutex_);
    if (const auto page = listeners_.find(window); page != listeners_.end()) listeners_.erase(page);
    // What was on its way was meant for the page that went.
    if (const auto pushes = outgoing_.find(window); pushes != outgoing_.end()) outgoing_.erase(pushes);
}

Result<Channel> Bridge::channel(const PluginCall& call, std::string_view key) {
    const Json value = PluginArgs(call).value(key);
    const auto id =
        value.is_object() && value.contains(kChannelKey) ? as_int64(value[kChannelKey]) : std::nullopt;
    if (!id) return fail(invalid_arg_text(call.command, key, "expected a channel"));
    return Channel(*this, std::string(call.window), *id);
}

void Bridge::add_event_commands() {
    add_plugin_command("plugin:event|listen", [this](const PluginCall& call, Reply reply) {
        const PluginArgs args(call);
        auto event = args.text("event");
        if (!event) return reply.send(fail(event.error()));
        auto handler = args.int64("handler");
        if (!handler) return reply.send(fail(handler.error()));
        {
            std::lock_guard lock(mutex_);
            // Listening creates the window's and the event's entries when they are missing, and
            // the handler id is sent back as the reply.
            listeners_[std::string(call.window)][*event].insert(*handler);
        }
        reply.send(Json(*handler));
    });
    add_plugin_command("plugin:event|unlisten", [this](const PluginCall& call, Reply reply) {
        const PluginArgs args(call);
        auto event = args.text("event");
        if (!event) return reply.send(fail(event.error()));
        auto id = args.int64("eventId");
        if (!id) return reply.send(fail(id.error()));
        {
            std::lock_guard lock(mutex_);
            if (const auto page = listeners_.find(call.window); page != listeners_.end()) {
                if (const auto handlers = page->second.find(*event); handlers != page->second.end()) {
                    // Unknown windows, events or ids are ignored, and the call is still answered
                    // with null.
                    handlers->second.erase(*id);
                }
            }
        }
        reply.send(Json(nullptr));
    });
    add_plugin_command("plugin:event|emit", [this](const PluginCall& call, Reply reply) {
        const PluginArgs args(call);
        auto event = args.text("event");
        if (!event) return reply.send(fail(event.error()));
        // A page's emit reaches every window that listens, its own window included.
        emit(std::move(*event), args.value("payload"));
        reply.send(Json(nullptr));
    });
    add_plugin_command("plugin:event|emit_to", [this](const PluginCall& call, Reply reply) {
        const PluginArgs args(call);
        auto target = args.text("target");
        if (!target) return reply.send(fail(target.error()));
        auto event = args.text("event");
        if (!event) return reply.send(fail(event.error()));
        // emit_to drops an unknown target window without a word, and the call still succeeds.
        emit_to(std::move(*target), std::move(*event), args.value("payload"));
        reply.send(Json(nullptr));
    });
}

}  // namespace zorv::shell
