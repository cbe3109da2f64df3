// Remote paths as the pages give them: parsed once, and every piece taken from a parsed path parses back to
// itself.
#include "core/remote_path.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view text = fuzz::text_of(data, size);
    (void)has_dot_segment(text);
    (void)holds_separator(text);
    fuzz::check(!last_segment_or_root(text).empty(), "an activity row names its item");
    const auto path = RemotePath::parse(text);
    if (!path) return 0;
    fuzz::check(RemotePath::parse(path->text()) == *path, "RemotePath::parse(text()) round-trips");
    fuzz::check(!path->text().starts_with('/') && !path->text().ends_with('/'), "no separator at either end");
    if (path->is_root()) return 0;
    // The path is its parent, separators (one or more: inner ones stay as they were given), and its name.
    const RemotePath parent = path->parent();
    const std::string_view name = path->name();
    const std::string_view whole = path->text();
    fuzz::check(!name.empty() && whole.starts_with(parent.text()) && whole.ends_with(name),
                "the parent and the name are the path's ends");
    const std::string_view between =
        whole.substr(parent.text().size(), whole.size() - parent.text().size() - name.size());
    fuzz::check(
        between.find_first_not_of('/') == std::string_view::npos && (parent.is_root() || !between.empty()),
        "only separators stand between the parent and the name");
    const auto rejoined = parent.join(name);
    fuzz::check(rejoined && rejoined->parent() == parent && rejoined->name() == name,
                "the name joins its parent");
    return 0;
}
