// A command's arguments as the dispatcher takes them from a page's payload, for every kind of argument.
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "fuzz.hpp"

namespace {

using namespace zorv;

// Discards every event; it exists only because App needs an emitter.
class NoEmitter final : public Emitter {
  public:
    void emit(std::string_view, const Json&) override {}
};

// One command carrying an argument of each ArgType, built once; its body is never run here.
const Command& every_kind() {
    static const Command command{"every_kind",
                                 Runs::Inline,
                                 {{"app", ArgType::AppHandle},
                                  {"text", ArgType::Text},
                                  {"maybe", ArgType::OptionalText},
                                  {"flag", ArgType::Flag},
                                  {"count", ArgType::Int64},
                                  {"list", ArgType::TextList}},
                                 Body([](const Args&) -> Result<Json> { return Json(nullptr); })};
    return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Statics, so the emitter, runtime and app are built once and shared by every input.
    static NoEmitter emitter;
    static TaskRuntime runtime{1};
    static App app{emitter, runtime};
    const auto payload = parse_json(fuzz::text_of(data, size));
    if (!payload) return 0;
    for (const ArgSpec& spec : every_kind().args) {
        // AppHandle is skipped here because it is not read from the payload; take_args below fills
        // it from app, which the check after it confirms.
        if (spec.type == ArgType::AppHandle) continue;
        // Each argument is taken on its own, and any refusal must begin by naming the command's
        // arguments as invalid.
        const auto taken = take_arg(every_kind().name, *payload, spec);
        if (!taken) fuzz::check(taken.error().starts_with("invalid args `"), "a refusal names the argument");
    }
    // Reading all the arguments together; any refusal ends the input quietly.
    const auto args = take_args(every_kind(), *payload, app);
    if (!args) return 0;
    fuzz::check(&args->app() == &app, "the application is the running one");
    // Once reading succeeds, the payload must hold text, flag, count and list, or at() throws and
    // libFuzzer reports it. "maybe" is not compared.
    const Json& object = *payload;
    fuzz::check(Json(args->text("text")) == object.at("text"), "the text is the payload's");
    fuzz::check(Json(args->flag("flag")) == object.at("flag"), "the flag is the payload's");
    // The count is checked by converting the payload's value with as_int64 instead of comparing
    // Json values.
    fuzz::check(as_int64(object.at("count")) == args->int64("count"), "the count is the payload's");
    fuzz::check(Json(args->text_list("list")) == object.at("list"), "the list is the payload's");
    return 0;
}
