#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Whether a local item can go to the storage under its own name.
//
// rclone reads a local name into its own spelling before another backend gets it, and the SFTP backend writes
// that spelling as it is: a control character becomes its picture (a tab U+2409 "␉", DEL U+2421 "␡"), a
// picture or the quote U+201B "‛" that already stands in the name gets a "‛" in front, and bytes that are not
// UTF-8 become U+FFFD. The storage would hold such an item under another name, which may be another file's,
// so it is refused before anything is sent. So is a name of the form the program gives its own hidden
// transfer names (`.zorv-` and a token, `.part` or `.old`): it is the storage's, not the user's.
namespace zorv {

enum class LocalNameFault {
    None,
    Respelled,     // the storage would hold it under another spelling
    TransferForm,  // the form of the program's hidden transfer names
};

// What keeps one local name (a single component, its bytes as the file system has them) off the storage.
LocalNameFault local_name_fault(std::string_view name);

// The name as rclone spells it on its way to the storage: what an SFTP server is given for it.
std::string rclone_spelling(std::string_view name);

// A local item whose name keeps it off the storage.
struct RefusedName {
    std::string path;  // relative to the folder looked through ("a/b.txt"), or the item's own name
    LocalNameFault fault = LocalNameFault::None;
};

// The items inside `folder`, at any depth, whose names keep them off the storage, in the order of their
// paths. Links are not followed (rclone follows none inside a folder either); what cannot be read is passed
// over, for rclone to fail on; a folder for which `skip` (given its path inside `folder`) is true is not
// looked into.
std::vector<RefusedName> refused_names_below(
    const std::filesystem::path& folder,
    const std::function<bool(std::string_view)>& skip = [](std::string_view) { return false; });

// The refusal of an item whose name has `fault`, `shown` being what it is called (its local path): "«SHOWN»
// har tegn som lagringsplassen ville lagret under et annet navn" or "«SHOWN» har samme form som programmets
// egne midlertidige navn", with "og N til" after the name when `more` others are refused too, then " — " and
// `ending`. The name is shown with its control characters and the bytes that are not UTF-8 written as escapes
// (\t, \n, \r, \xhh), so that the text shows what is there.
std::string refusal_text(std::string_view shown, LocalNameFault fault, std::size_t more,
                         std::string_view ending);

}  // namespace zorv
