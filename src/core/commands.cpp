/*
 * Builds the core rows of the command table, each naming a page command, how it runs, its
 * arguments and its body. Bodies read their arguments from Args and call the session, store, login
 * and telemetry functions. They turn a failed Result into a failure with fail(), and answer JSON
 * null when they only act.
 */
#include "core/commands.hpp"

#include "core/login.hpp"
#include "core/server_urls.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/telemetry.hpp"

namespace zorv {
namespace {

constexpr const char* kPong = "pong fra karvelid 🌙";

Result<Json> ping(const Args&) {
    return Json(kPong);
}

// Signs in against the built-in server URLs; success answers with the serialized user info, and a
// failure passes its text on unchanged.
Result<Json> zorv_login_command(const Args& args) {
    auto info = zorv_login(built_in_server_urls(), args.text("identifier"), args.text("password"));
    if (!info) return fail(info.error());
    return serialize_user_info(*info);
}

Result<Json> logout_command(const Args&) {
    logout();
    return Json(nullptr);
}

Result<Json> load_session_command(const Args&) {
    return load_session();
}

// Serializes each row in order into a JSON array; no rows give an empty array.
Result<Json> get_activity(const Args&) {
    auto rows = list_activity();
    if (!rows) return fail(rows.error());
    Json answer = Json::array();
    for (const ActivityRow& row : *rows) answer.push_back(serialize_activity_row(row));
    return answer;
}

Result<Json> clear_activity_command(const Args&) {
    if (auto cleared = clear_activity(); !cleared) return fail(cleared.error());
    return Json(nullptr);
}

Result<Json> get_settings_command(const Args&) {
    auto settings = get_settings();
    if (!settings) return fail(settings.error());
    return serialize_mirror_settings(*settings);
}

Result<Json> save_settings(const Args& args) {
    if (auto stored = store_settings(args.text("sourceDir"), args.text_list("excludes")); !stored) {
        return fail(stored.error());
    }
    return Json(nullptr);
}

Result<Json> get_telemetry_enabled(const Args&) {
    return Json(telemetry_enabled());
}

Result<Json> set_telemetry_enabled_command(const Args& args) {
    if (auto stored = set_telemetry_enabled(args.flag("enabled")); !stored) return fail(stored.error());
    return Json(nullptr);
}

// Answers null whatever the sending gives, since its outcome is not checked; as a task it keeps
// the sending off the event loop.
Result<Json> telemetry_report(const Args& args) {
    send_error_report(built_in_server_urls(),
                      {args.text("level"), args.text("message"), args.optional_text("stack"),
                       args.optional_text("context"), args.optional_text("route")});
    return Json(nullptr);
}

}  // namespace

std::vector<Command> core_commands() {
    using enum ArgType;
    // The key names here must match those the bodies read: Args throws logic_error for a key not
    // taken, and the dispatcher turns that into an internal-error answer. take_args skips
    // zorv_login's AppHandle entry, so it is never read from the payload.
    return {
        {"ping", Runs::Inline, {}, ping},
        {"zorv_login",
         Runs::Task,
         {{"app", AppHandle}, {"identifier", Text}, {"password", Text}},
         zorv_login_command},
        {"logout", Runs::Inline, {}, logout_command},
        {"load_session", Runs::Inline, {}, load_session_command},
        {"get_activity", Runs::Inline, {}, get_activity},
        {"clear_activity", Runs::Inline, {}, clear_activity_command},
        {"get_settings", Runs::Inline, {}, get_settings_command},
        {"save_settings", Runs::Inline, {{"sourceDir", Text}, {"excludes", TextList}}, save_settings},
        {"get_telemetry_enabled", Runs::Inline, {}, get_telemetry_enabled},
        {"set_telemetry_enabled", Runs::Inline, {{"enabled", Flag}}, set_telemetry_enabled_command},
        {"telemetry_report",
         Runs::Task,
         {{"level", Text},
          {"message", Text},
          {"stack", OptionalText},
          {"context", OptionalText},
          {"route", OptionalText}},
         telemetry_report},
    };
}

}  // namespace zorv
