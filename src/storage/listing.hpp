#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

// One folder of the storage as the pages see it: rclone lsjson read strictly, each item given its full remote
// path, folders first and then by name.
namespace zorv {

// One element of rclone lsjson's output as read. The members carry rclone's own key names.
struct LsJsonItem {
    std::string Name;
    std::int64_t Size = 0;  // rclone gives -1 for folders; negative sizes are kept
    bool IsDir = false;
    std::string ModTime;  // never parsed: the thumbnail cache keys on the text
};

// One element of a listing as the pages get it.
struct RemoteEntry {
    std::string name;
    std::string path;  // the remote path of the item: the folder's path and the name joined by "/"
    bool is_dir = false;
    std::int64_t size = 0;
    std::string mod_time;
};

// rclone lsjson's output, read as list_remote reads it: exactly one JSON array of objects, white space around
// it allowed. Each object must hold Name (text), Size (a whole number within i64), IsDir (true or false) and
// ModTime (text), each once; every other key is skipped whatever its value. Any fault fails the whole listing
// with a description of it.
Result<std::vector<LsJsonItem>> parse_lsjson(std::string_view output);

// list_remote_json's answer for rclone's output `output` in the folder `base`, as it reads and writes it (the
// output read in place when it has room for the reader past its end, as rclone's output mostly has), without
// the session, rclone itself and the hidden names of uploads. Failure: the reader's description of the fault.
Result<Json> listing_answer(std::string output, std::string_view base);

// The entries of the folder `base` (a remote path without separators at its ends), in the items' order.
std::vector<RemoteEntry> to_remote_entries(std::vector<LsJsonItem> items, std::string_view base);

// True when `a` is listed before `b`: folders before files, then by the names' full Unicode lower-case
// mapping compared code point by code point (a proper prefix first). Names equal once lower-cased are
// neither before the other, so a stable sort keeps rclone's order for them.
bool compare_remote_entries(const RemoteEntry& a, const RemoteEntry& b);

// A stable sort by compare_remote_entries, lower-casing each name once.
void sort_remote_entries(std::vector<RemoteEntry>& entries);

// The folder at `path` ("" for the root), sorted. Failures: the session's refusals, rclone's failures, or
// "Kunne ikke tolke fil-liste: " and the cause when rclone's output does not read.
Result<std::vector<RemoteEntry>> list_remote(std::string_view path);

// list_remote's entries as the page's answer: a JSON array of compact objects with the keys name, path,
// is_dir, size, mod_time in this order, written straight from rclone's output as the parser read it (no
// entry is copied first).
Result<Json> list_remote_json(std::string_view path);

}  // namespace zorv
