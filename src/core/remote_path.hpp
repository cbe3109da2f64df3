#pragma once

#include <string>
#include <string_view>

// Remote paths: storage paths relative to the root, segments joined by "/", "" for the root.
namespace zorv {

// The path without any "/" or "\" at either end; inner separators and white space stay.
std::string_view trim_separators(std::string_view path);

// The name alone when the parent is empty, else parent + "/" + name; neither part is changed.
std::string join_remote_path(std::string_view parent, std::string_view name);

// The piece after the last "/" or "\" of the trimmed path; "(rot)" when nothing is left. Names the items of
// activity rows and of drag-out copies.
std::string last_segment_or_root(std::string_view path);

// True when a segment of the path (split at "/" and "\") is "." or "..": such a path names a folder other
// than the one it appears to, and a sync or purge aimed there would reach data it should not.
bool has_dot_segment(std::string_view path);

}  // namespace zorv
