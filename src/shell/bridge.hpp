#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/permissions.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// The page <-> native bridge without the windows: every page call is answered exactly once, by the
// program's command table or, for names beginning "plugin:", by a shell plugin after the permission
// check; events and channel messages go the other way. The windows feed calls in and carry pushes out;
// everything here runs on the main thread unless it says otherwise.
namespace zorv::shell {

// One call of a page, as the window that received it passes it on.
struct PageCall {
    std::string window;     // the calling window's label
    config::Origin origin;  // whether the window shows one of the program's own pages
    std::string cmd;
    Json args;  // the argument object
};

// A page's call as its message carries it: a JSON object with a text "cmd" and, when present, "args" (an
// empty object when absent). Anything else is refused with "malformed call".
Result<PageCall> read_page_call(std::string_view message, std::string window, config::Origin origin);

// Delivers the one answer of a call to its page. Always called on the main thread.
using Answer = std::function<void(Result<Json>)>;

// Runs work on the main thread: at once when already on it, else queued to its loop. Callable from any
// thread.
using PostToMain = std::function<void(std::function<void()>)>;

// Hands one message to a window's page (window.__ZORV__.receive): a JSON array of pushes, each
// {"ids": [callback ids], "payload": value}. `received` runs on the main thread once the page has taken the
// message, or could not (no such window, page gone). Main thread only.
using PushToPage =
    std::function<void(std::string_view window, std::string message, std::function<void()> received)>;

// A call of a shell plugin: which window calls it, with which arguments.
struct PluginCall {
    std::string_view command;
    std::string_view window;
    const Json& args;
};

// A plugin's body. It answers through the Reply, at once or later, from any thread.
using PluginHandler = std::function<void(const PluginCall&, Reply)>;

// Reads a plugin call's arguments with the command rows' own reader (take_arg): a missing or mistyped one
// fails with the same invalid-argument text.
class PluginArgs {
  public:
    explicit PluginArgs(const PluginCall& call) : call_(call) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::int64_t> int64(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<bool> flag_or(std::string_view key, bool absent) const;
    // The value under `key`, or null when it is absent.
    Json value(std::string_view key) const;
    // The object under `key` (absent or null: an empty object).
    Result<Json> object(std::string_view key) const;

  private:
    const Json* find(std::string_view key) const;
    template <class T>
    Result<T> take(std::string_view key, ArgType type) const;

    const PluginCall& call_;
};

class Bridge;

// A stream of messages from one native call to one page, named by the page in the call's arguments.
class Channel {
  public:
    // Sends one message; callable from any thread. Messages arrive in the order they were sent.
    void send(Json message) const;

  private:
    friend class Bridge;
    Channel(Bridge& bridge, std::string window, std::int64_t id)
        : bridge_(&bridge), window_(std::move(window)), id_(id) {}

    Bridge* bridge_;
    std::string window_;
    std::int64_t id_;
};

class Bridge {
  public:
    Bridge(PostToMain post, PushToPage push);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void set_commands(Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }
    void set_permissions(const config::PermissionTable& permissions) { permissions_ = &permissions; }
    void add_plugin_command(std::string key, PluginHandler handler);

    // Answers one call exactly once: refused, not found, or run.
    void handle(PageCall call, Answer answer);

    // Sends an event to the listeners of every window, or of one. Callable from any thread. Events and
    // channel messages reach each page in the order they were sent, gathered into messages: a page has at
    // most one message on its way, and what is sent meanwhile waits and goes in the next. So a fast producer
    // (the mirror's log: up to a million lines a second) costs a page one message per turn, not one per
    // line, and never floods it: between two messages the page draws and answers its input.
    void emit(std::string event, Json payload);
    void emit_to(std::string window, std::string event, Json payload);

    // A page was replaced (loaded anew): its listeners went with it.
    void forget_page(std::string_view window);

    // The channel that argument `key` of a call names ({"__zorvChannel": id}).
    Result<Channel> channel(const PluginCall& call, std::string_view key);

  private:
    friend class Channel;
    void push(std::string window, std::vector<std::int64_t> ids, Json payload);
    // Under mutex_: queues a push for a window's page. True when the main loop must be asked for a turn.
    bool queue_push(const std::string& window, std::string push);
    // On the main thread: sends each page with pushes waiting its next message.
    void send_ready();
    // Sends the window's page its next message, unless one is still on its way.
    void send_next(const std::string& window);
    void add_event_commands();

    PostToMain post_;
    PushToPage push_;
    Dispatcher* dispatcher_ = nullptr;
    const config::PermissionTable* permissions_ = nullptr;
    std::unordered_map<std::string, PluginHandler> plugins_;

    // Pushes are written on the sending thread and queued under this lock, so the main thread only joins
    // them into messages.
    std::mutex mutex_;
    // window -> event -> handler ids, in the order the windows first listened (guarded by mutex_)
    std::map<std::string, std::map<std::string, std::set<std::int64_t>, std::less<>>, std::less<>> listeners_;
    // window -> the pushes waiting for its page, as JSON texts, oldest first (guarded by mutex_)
    std::map<std::string, std::deque<std::string>, std::less<>> outgoing_;
    bool turn_asked_ = false;  // a turn of the main loop is asked for and has not begun (guarded by mutex_)
    // Main thread only: the windows whose page has a message on its way.
    std::set<std::string, std::less<>> awaiting_;
};

}  // namespace zorv::shell
