#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Drive letters on a machine without them: the drive for letter L is the folder <mount base>/L, and a letter
// is taken while a mount on that folder answers.
namespace zorv::platform {

// ZORV_MOUNT_BASE when set, else "Zorv Files" in the user's home folder.
std::filesystem::path mount_base();

// Where the drive with this letter ("L") appears.
std::filesystem::path mount_point_for(char letter);

// True when the folder is a mount point of this process's mount namespace, also a FUSE mount whose server
// has gone away. Looked up in the mount table, so a hung mount cannot block the test.
bool is_mount_point(const std::filesystem::path& folder);

// True when the folder is a mount point and its root's metadata reads: a mounted drive that answers. A mount
// whose server has gone away does not (its root answers "not connected").
bool mount_answers(const std::filesystem::path& folder);

// True when the folder is a mount point whose file system server has gone away (its root answers "not
// connected"), as a FUSE mount is left when its server was killed.
bool mount_is_stale(const std::filesystem::path& folder);

// The mount points listed in a mountinfo text, as they appear there (escapes undone).
std::vector<std::string> mount_points_in(std::string_view mountinfo);

}  // namespace zorv::platform
