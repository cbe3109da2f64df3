#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

// Remote paths: storage paths relative to the root, segments joined by "/", "" for the root. What separates
// segments is decided here and nowhere else: "/" alone; a "\" is part of a name, as the SFTP server
// reads it.
namespace zorv {

// Every command that takes a remote path or a name refuses a "." or ".." segment: the path would name a
// folder other than the one it appears to, and a purge, move or sync aimed there reaches data it should not.
inline constexpr std::string_view DOT_SEGMENT_REFUSED = "Ugyldig sti (kan ikke inneholde «.» eller «..»).";

// A path that is empty or only white space, where an item is meant.
inline constexpr std::string_view EMPTY_PATH = "Tom sti";

// A storage path as the storage is reached with it: parsed once from the text a page gives, its separators at
// both ends removed, and never holding a "." or ".." segment. It is the only way to a remote (require_remote
// takes nothing else), so no command reaches the storage with a path that was not checked.
class RemotePath {
  public:
    // The storage root: "".
    static RemotePath root() { return RemotePath(std::string()); }

    // The text with every separator at either end removed (inner separators and white space stay), or
    // DOT_SEGMENT_REFUSED when one of its segments is "." or "..".
    static Result<RemotePath> parse(std::string_view text);

    // The item `name` inside this folder: join_remote_path of the two, parsed.
    Result<RemotePath> join(std::string_view name) const;

    const std::string& text() const { return text_; }
    bool is_root() const { return text_.empty(); }

    // The folder that holds the item, separators at its ends removed; the root for an item at the root (and
    // for the root itself).
    RemotePath parent() const;
    // The item's own name: the piece after the last separator; "" for the root.
    std::string_view name() const;

    friend bool operator==(const RemotePath&, const RemotePath&) = default;

  private:
    explicit RemotePath(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

// True when the text holds "/" or "\": a new name may hold neither.
bool holds_separator(std::string_view text);

// True when a piece of the text between "/" and "\" is "." or "..".
bool has_dot_segment(std::string_view path);

// The name alone when the parent is empty, else parent + "/" + name; neither part is changed.
std::string join_remote_path(std::string_view parent, std::string_view name);

// The piece after the last separator of the path with its end separators removed; "(rot)" when nothing is
// left. Names the items of activity rows.
std::string last_segment_or_root(std::string_view path);

}  // namespace zorv
