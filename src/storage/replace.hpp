#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/remote_path.hpp"
#include "core/result.hpp"

// Putting a new version in place on the storage so that its name never holds neither version.
//
// rclone moves onto a taken name by deleting what stands there and then renaming; a rename that fails after
// the delete (refused by the server, or a connection cut between the two requests) leaves the name empty.
// An upload here goes through hidden names beside its target instead, all made from one token:
//  - the new version is written whole under `.zorv-TOKEN.part` (a file; for a folder, a folder whose `new`
//    holds the content);
//  - putting it in place first moves what stands at the target aside by a rename, never a delete (rclone's
//    --backup-dir): into `.zorv-TOKEN.old/NAME` for a file, `.zorv-TOKEN.part/old/NAME` for a folder's files;
//  - what was moved aside is removed once the new version is in place. After a failure it is moved back
//    wherever the name was left empty, and only then is the new version's copy removed.
// An upload whose process died leaves such names behind: listings hide and tidy those that this data folder
// can prove are its own (TransferClaim). A name of the same form that it cannot prove is somebody's file, or
// another computer's upload, and is listed and left as it is.
namespace zorv {

class TransferClaim;

// The hidden names of one upload into `folder`.
class TransferNames {
  public:
    // A new token: the start (seconds since 1970, 8 hexadecimal digits) and 4 random bytes (8 more), so
    // that two uploads never share one. `storage` is the storage remote.
    static Result<TransferNames> make(const RemotePath& folder, std::string storage);
    // The upload a listed name of `folder` belongs to, when it is one of these names; `storage` is the
    // storage remote.
    static std::optional<TransferNames> of_listed_name(const RemotePath& folder, std::string_view name,
                                                       std::string storage = {});

    const std::string& token() const { return token_; }
    const RemotePath& folder() const { return folder_; }

    // `.zorv-TOKEN.part`: a file's new version, or the folder holding a folder's `new` and `old`.
    RemotePath part() const;
    // `.zorv-TOKEN.old`: the folder that a file's old version is moved aside into.
    RemotePath file_aside() const;
    // The new content of a folder, and the folder its old files are moved aside into.
    RemotePath folder_content() const;
    RemotePath folder_aside() const;

    // A path as rclone reaches it: the storage remote and the path.
    std::string remote(const RemotePath& path) const { return storage_ + path.text(); }

  private:
    TransferNames(RemotePath folder, std::string token, std::string storage)
        : folder_(std::move(folder)), token_(std::move(token)), storage_(std::move(storage)) {}

    RemotePath folder_;
    std::string token_;
    std::string storage_;
};

// True for a name this program gives the hidden parts of an upload: `.zorv-` and 16 lower-case hexadecimal
// digits, then `.part` or `.old`.
bool is_transfer_name(std::string_view name);

// Puts the whole file at `names.part()` onto `target` (in `names.folder()`): one rclone run, and one more
// only when an old version stood there. The file is moved even when the old one has the same size and time.
// On a failure the target keeps what it held, and the failure is rclone's text. What cannot be tidied at
// once (the server gone) is left to a later listing through `claim`.
Result<void> put_file_in_place(const TransferNames& names, const RemotePath& target, TransferClaim& claim);

// Moves the files of `names.folder_content()` into the folder `target`, each replaced one first moved
// aside, then removes the upload's hidden folder: two rclone runs. On a failure every name of the target
// holds a whole version (the old one where the new did not arrive), and the failure is rclone's text.
Result<void> put_folder_in_place(const TransferNames& names, const RemotePath& target, TransferClaim& claim);

// Removes what a failed upload left before anything was put in place (a partial copy), or leaves it to a
// later listing through `claim`.
void discard_upload(const TransferNames& names, bool is_folder, TransferClaim& claim);

// An upload of this data folder whose names a listing found, each upload once.
struct LeftOverUpload {
    TransferNames names;
    bool part_is_folder = false;  // the `.part` name is a folder (or absent): a folder's upload
    bool has_part = false;
    bool has_file_aside = false;
};

// Tidies an upload of this data folder that no process works on any more: every old version moved aside goes
// back where its name is empty, then the hidden names are removed. Nothing is removed while a step before it
// failed.
Result<void> tidy_left_over_upload(const LeftOverUpload& upload);

// A process's claim on the token of an upload it runs: an advisory lock on a file named after the token in
// the data folder's "transfers", which names the storage folder the upload works in, held for the upload's
// life. The file is what proves hidden names to be this program's: while it is held, no listing tidies the
// upload's names, in any process; once its process has died, the unlocked file tells that the names are
// left over. An upload that ends with its names removed gives up its file too.
class TransferClaim {
  public:
    static Result<TransferClaim> take(const TransferNames& names);
    TransferClaim(TransferClaim&& other) noexcept = default;
    TransferClaim(const TransferClaim&) = delete;
    TransferClaim& operator=(const TransferClaim&) = delete;
    TransferClaim& operator=(TransferClaim&&) = delete;
    // Gives up the lock; the file is removed unless the upload left names behind (keep_marker()).
    ~TransferClaim();

    // The upload's names could not all be removed: the file stays, so a later listing tidies them.
    void keep_marker() { keep_ = true; }

    // What this data folder knows of the upload whose names are `names`: made here for that folder by a
    // process that still holds its claim (Running) or by one that has died (LeftOver), or not made here at
    // all (NotOurs). A file that cannot be read is taken for a running upload's: better left alone.
    enum class Standing { NotOurs, Running, LeftOver };
    static Standing standing_of(const TransferNames& names);

  private:
    TransferClaim(FileLock lock, std::string token) : lock_(std::move(lock)), token_(std::move(token)) {}

    std::optional<FileLock> lock_;
    std::string token_;
    bool keep_ = false;
};

// A name of a listing of `folder` that has the form of an upload's hidden names, and whether it is a folder.
struct ListedName {
    std::string_view name;
    bool is_dir = false;
};

// Of `listed`, the names that are this data folder's own uploads' (TransferClaim::standing_of): those the
// listing leaves out. Those left over are tidied first. Everything else, whatever its form, is left as it is
// and stays in the listing: a user's own `.zorv-…` file, or an upload of another computer.
std::vector<std::string_view> own_upload_names(const RemotePath& folder,
                                               const std::vector<ListedName>& listed);

}  // namespace zorv
