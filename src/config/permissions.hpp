#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

// Which of the shell's own plugins ("plugin:" commands) a page may call. The program's own commands are
// not in here: every window may call each of them.
namespace zorv::config {

// Where a calling page comes from: the program's own embedded pages, or anywhere else.
enum class Origin { Local, Remote };

// One grant of a command: to the windows (or web views) with these labels, for pages of this origin.
struct Grant {
    std::vector<std::string_view> windows;
    std::vector<std::string_view> webviews;
    Origin origin;
};

// The calling page as the check sees it.
struct Caller {
    std::string_view window;
    std::string_view webview;
    Origin origin;
};

class PermissionTable {
  public:
    PermissionTable(std::unordered_map<std::string_view, std::vector<Grant>> grants,
                    std::vector<std::string_view> opener_urls)
        : grants_(std::move(grants)), opener_urls_(std::move(opener_urls)) {}

    // Succeeds when a grant of `key` names the caller's window (or web view) for its origin; otherwise
    // fails with "Command {key} not allowed by ACL".
    Result<void> check(std::string_view key, const Caller& caller) const;

    // Whether the link opener may open `url`: it must match one of the opener family's URL patterns.
    bool opener_allows(std::string_view url) const;

    std::size_t size() const { return grants_.size(); }
    bool grants(std::string_view key) const { return grants_.contains(key); }

  private:
    std::unordered_map<std::string_view, std::vector<Grant>> grants_;
    std::vector<std::string_view> opener_urls_;
};

// The one grant of the configuration, resolved: 111 shell commands for the local pages of every window of the
// configuration (window_definitions: `main` and `settings`), and nothing of the child-program family.
PermissionTable window_permissions();

// The refusal text of a call that no grant allows.
std::string not_allowed_text(std::string_view key);

// Whether `text` matches `pattern`, where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zorv::config
