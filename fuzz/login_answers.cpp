// The answers of the authentication server (login, refresh) and of the API server (the storage credentials),
// and the storage remote made from the credentials.
#include "core/login.hpp"
#include "core/session.hpp"
#include "fuzz.hpp"

namespace {

// Reads rclone's connection string the way rclone does: ":sftp," then key=value pairs separated by ",", a
// value in double quotes with a quote inside doubled; the last value ends the string with ":".
std::vector<std::pair<std::string, std::string>> parameters_of(std::string_view remote) {
    std::vector<std::pair<std::string, std::string>> parameters;
    zorv::fuzz::check(remote.starts_with(":sftp,") && remote.ends_with(":"), "the remote is an sftp remote");
    remote = remote.substr(6, remote.size() - 7);
    while (!remote.empty()) {
        const auto equals = remote.find('=');
        zorv::fuzz::check(equals != std::string_view::npos, "every parameter has a value");
        std::string key(remote.substr(0, equals));
        remote.remove_prefix(equals + 1);
        std::string value;
        if (remote.starts_with('"')) {
            std::size_t at = 1;
            for (;; ++at) {
                zorv::fuzz::check(at < remote.size(), "a quoted value ends");
                if (remote[at] != '"') {
                    value += remote[at];
                } else if (at + 1 < remote.size() && remote[at + 1] == '"') {
                    value += '"';
                    ++at;
                } else {
                    break;
                }
            }
            remote.remove_prefix(at + 1);
        } else {
            const auto comma = std::min(remote.find(','), remote.size());
            value = remote.substr(0, comma);
            remote.remove_prefix(comma);
        }
        parameters.emplace_back(std::move(key), std::move(value));
        if (!remote.empty()) {
            zorv::fuzz::check(remote.front() == ',', "parameters are separated by commas");
            remote.remove_prefix(1);
        }
    }
    return parameters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    std::string_view body = fuzz::text_of(data, size);
    switch (fuzz::pick(body, 3)) {
        case 0: {
            const auto tokens = read_token_answer(body);
            if (tokens)
                fuzz::check(!tokens->access_token.empty() && !tokens->refresh_token.empty(), "tokens");
            if (tokens) (void)access_expiry_ms(tokens->expires_in);
            break;
        }
        case 1: {
            const auto storage = read_storage_answer(body);
            if (!storage) break;
            // Nothing the server sends can end a value early or add a parameter of its own.
            const std::string password = "obscured\",x=\"1";
            const auto parameters =
                parameters_of(make_box_remote(storage->host, storage->port, storage->username, password));
            const std::vector<std::pair<std::string, std::string>> wanted{
                {"host", storage->host},
                {"port", std::to_string(storage->port)},
                {"user", storage->username},
                {"pass", password}};
            fuzz::check(parameters == wanted, "the remote holds exactly the server's values");
            break;
        }
        default:
            if (const auto renewed = read_refresh_answer(body)) (void)access_expiry_ms(renewed->expires_in);
            break;
    }
    return 0;
}
