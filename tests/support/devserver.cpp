/*
 * Starts devserver.py under the test Python and reads its ready line for the auth, API and update
 * URLs. It then drives the server's /_control endpoints over HTTP to script answers, reset its
 * state and fetch the requests it recorded. The child handle is kept so that the destructor, or a
 * failed start, can kill it. Every control call throws when the server cannot be reached or does
 * not answer 200.
 */
#include "support/devserver.hpp"

#include <strings.h>

#include <regex>
#include <stdexcept>

#include "core/http.hpp"
#include "support/child_lines.hpp"

namespace zorv::test {

DevServer::DevServer(std::vector<std::string> args) {
    // The script path goes first so that the caller's args follow it as the script's own
    // arguments.
    args.insert(args.begin(), ZORV_SOURCE_DIR "/tools/devserver/devserver.py");
    auto child =
        platform::spawn_child({.program = ZORV_TEST_PYTHON, .args = std::move(args), .env = {}, .input = {}});
    if (!child) throw std::runtime_error("devserver: " + child.error());
    process_ = child->handle;

    try {
        static const std::regex kReady(R"(devserver auth=(\S+) api=(\S+) updates=(\S+))");
        // Groups 1 to 3 are the auth, API and update URLs in that order; \S+ stops each value at
        // the next blank.
        const auto urls = await_line(child->events, kReady, std::chrono::seconds(30), "devserver");
        urls_ = {urls[1], urls[2]};
        updates_url_ = urls[3];
    } catch (...) {
        (void)process_->kill();
        // The child is killed before rethrowing because the destructor does not run for an object
        // whose constructor throws.
        throw;
    }
}

DevServer::~DevServer() {
    if (process_) (void)process_->kill();
}

void DevServer::script(std::string_view path, int status, std::string_view body, int times,
                       std::chrono::milliseconds delay) const {
    // This short form leaves declared_length, file, unsized, padding and drip at their defaults,
    // so none of those keys are sent.
    script(path, ScriptedAnswer{.status = status, .body = std::string(body), .times = times, .delay = delay});
}

void DevServer::script(std::string_view path, const ScriptedAnswer& answer) const {
    Json script = Json::object();
    script["path"] = path;
    script["status"] = answer.status;
    script["body"] = answer.body;
    script["times"] = answer.times;
    script["delay_ms"] = answer.delay.count();
    // hold_ms is sent only together with declared_length, so a hold set without it never reaches
    // the server.
    if (answer.declared_length) {
        script["declared_length"] = *answer.declared_length;
        script["hold_ms"] = answer.hold.count();
    }
    if (answer.file) script["file"] = *answer.file;
    if (answer.unsized) script["unsized"] = true;
    if (answer.padding > 0) script["padding"] = answer.padding;
    if (answer.drip_bytes_per_second > 0) script["drip_bytes_per_second"] = answer.drip_bytes_per_second;
    auto scripted = http_send({.method = "POST",
                               .url = urls_.api_base_url + "/_control/script",
                               .json_body = to_json_text(script)});
    // A transport failure and a non-200 status throw alike, so a test stops instead of running
    // against an unscripted server.
    if (!scripted || scripted->status != 200) throw std::runtime_error("devserver: scripting failed");
}

void DevServer::reset() const {
    auto answer = http_send({.method = "POST", .url = urls_.api_base_url + "/_control/reset"});
    if (!answer || answer->status != 200) throw std::runtime_error("devserver: reset failed");
}

std::vector<Json> DevServer::requests(std::string_view path) const {
    auto answer = http_send({.method = "GET", .url = urls_.api_base_url + "/_control/requests"});
    if (!answer || answer->status != 200) throw std::runtime_error("devserver: reading requests failed");
    auto all = parse_json(answer->body);
    if (!all) throw std::runtime_error("devserver: " + all.error());
    std::vector<Json> chosen;
    for (Json& request : *all) {
        // Matching requests are moved out of the parsed array, since that array is discarded on
        // return.
        if (path.empty() || request["path"] == path) chosen.push_back(std::move(request));
    }
    return chosen;
}

std::optional<std::string> header(const Json& request, std::string_view name) {
    for (const Json& pair : request["headers"]) {
        const std::string key = pair[0];
        // Comparing sizes first makes strncasecmp a whole-name comparison, so "Content" does not
        // match "Content-Type"; the first matching pair wins.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return pair[1];
    }
    return std::nullopt;
}

}  // namespace zorv::test
