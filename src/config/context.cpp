#include "config/context.hpp"

#include <charconv>

namespace zorv::config {
namespace {

constexpr Identity kIdentity{"ZorvFiles", "0.1.2", "no.tessko.karvelid"};

constexpr std::string_view kDescription =
    "karvelid — din egen private sky + speiling mot Hetzner Storage Box";

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric_part(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t length = 0;
    for (const char c : text) {
        if (c == '.') {
            if (length == 0) return false;
            length = 0;
            continue;
        }
        const bool allowed =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!allowed) return false;
        ++length;
    }
    return length != 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const auto invalid = [whole = std::string(text)] { return fail("invalid version: " + whole); };
    SemVer version;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (!valid_identifiers(version.build)) return invalid();
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = text.substr(dash + 1);
        if (!valid_identifiers(version.pre)) return invalid();
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return invalid();
        const auto number = numeric_part(text.substr(0, dot));
        if (!number) return invalid();
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

std::string page_path(std::string_view url) {
    if (url == "index.html") return "/";
    return url.starts_with('/') ? std::string(url) : "/" + std::string(url);
}

ApplicationContext generated_context(AssetTable assets) {
    WindowDefinition main_window;
    main_window.title = "Zorv Files";
    main_window.size = {1000, 700};
    main_window.min_size = LogicalSize{720, 520};
    main_window.decorations = false;

    WindowDefinition settings_window;
    settings_window.label = "settings";
    settings_window.url = "/settings";
    settings_window.title = "Zorv Files – Innstillinger";
    settings_window.size = {580, 600};
    settings_window.min_size = LogicalSize{460, 420};
    settings_window.decorations = false;
    settings_window.visible = false;

    return ApplicationContext{
        .identity = kIdentity,
        .package =
            PackageRecord{
                .name = std::string(kIdentity.product_name),
                .version = parse_semver(kIdentity.version).value(),
                .authors = "tessko",
                .description = std::string(kDescription),
                .internal_name = "karvelid",
            },
        .windows = {main_window, settings_window},
        .permissions = window_permissions(),
        .default_window_icon = default_window_icon(),
        .assets = assets,
    };
}

}  // namespace zorv::config
