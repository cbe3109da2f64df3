#include "core/commands.hpp"

#include "core/store.hpp"

namespace zorv {
namespace {

constexpr const char* kPong = "pong fra karvelid 🌙";

Result<Json> ping(const Args&) {
    return Json(kPong);
}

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

}  // namespace

std::vector<Command> core_commands() {
    using enum ArgType;
    return {
        {"ping", Runs::Inline, {}, ping},
        {"get_activity", Runs::Inline, {}, get_activity},
        {"clear_activity", Runs::Inline, {}, clear_activity_command},
        {"get_settings", Runs::Inline, {}, get_settings_command},
        {"save_settings", Runs::Inline, {{"sourceDir", Text}, {"excludes", TextList}}, save_settings},
    };
}

}  // namespace zorv
