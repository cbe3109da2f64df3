/*
 * Tests the drive settings, the choice of drive letter, the reading of the mount table and the
 * check for the FUSE driver. MountPrefsTest points APPDATA at a scratch folder, so
 * save_mount_prefs and load_mount_prefs work on a throwaway mount.json under karvelid, and each
 * case checks the exact text stored or the values read back. The pick_drive_letter tests pass an
 * is_free callback that records every letter asked, so both the answer and the order of probing
 * are checked. One test mounts a real tmpfs on a letter's folder and skips itself where mounting
 * is not allowed.
 */
#include "storage/drive_prefs.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/data_dir.hpp"
#include "platform/drives.hpp"
#include "storage/fuse_driver.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

// Members are initialised in declaration order, so scratch exists before appdata takes its path,
// and APPDATA is restored when the test ends.
class MountPrefsTest : public ::testing::Test {
  protected:
    test::ScratchDir scratch;
    test::ScopedEnv appdata{"APPDATA", scratch.path().string()};
    // The file the saves below are expected to write and the loads to read.
    std::filesystem::path file() const { return scratch / "karvelid" / "mount.json"; }
};

// Saving trims blanks, drops a colon after the letter, keeps only the first letter and upper-cases
// it ("zebra" is stored as "Z"), and stores "L" for an empty or blank drive. A digit, a letter
// outside A to Z, or a colon first is refused.
TEST_F(MountPrefsTest, SavesOneUpperCaseLetter) {
    const struct {
        bool auto_mount;
        const char* drive;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {true, "  m  ", R"({"auto_mount":true,"drive":"M"})"},
        {false, "", R"({"auto_mount":false,"drive":"L"})"},
        {false, "   ", R"({"auto_mount":false,"drive":"L"})"},
        {true, "Q:", R"({"auto_mount":true,"drive":"Q"})"},
        {false, "zebra", R"({"auto_mount":false,"drive":"Z"})"},
        {true, "1", nullptr},
        {true, "Æ", nullptr},
        {true, ":L", nullptr},
    };
    for (const auto& c : cases) {
        // The file is reset before every case, so a refused save is seen to leave it alone and an
        // accepted one is seen to replace the whole text.
        test::write_file(file(), "before");
        auto saved = save_mount_prefs(c.auto_mount, c.drive);
        if (c.stored) {
            ASSERT_TRUE(saved) << c.drive << ": " << saved.error();
            EXPECT_EQ(test::read_file(file()), c.stored);
        } else {
            EXPECT_EQ(saved, fail("Ugyldig diskbokstav.")) << c.drive;
            EXPECT_EQ(test::read_file(file()), "before") << "a refused letter leaves the file alone";
        }
    }
    // A save followed by a load and serialize gives back the same canonical text, with "m" now
    // "M".
    ASSERT_TRUE(save_mount_prefs(true, "m"));
    EXPECT_EQ(to_json_text(serialize_mount_prefs(load_mount_prefs())), R"({"auto_mount":true,"drive":"M"})");
}

// Loading accepts an object with keys in any order, extra keys and surrounding blanks, or a
// two-element array of a bool and a string, and keeps the drive as written ("x" stays lower case).
// Any missing, duplicate or wrongly typed key, a wrong array length, trailing text, invalid UTF-8
// or an empty file gives the defaults: false and "L".
TEST_F(MountPrefsTest, ReadsStrictlyAndFallsBackToTheDefaults) {
    const struct {
        const char* text;
        bool auto_mount;
        const char* drive;
    } cases[] = {
        {R"({"auto_mount":true,"drive":"M"})", true, "M"},
        {" {\"drive\":\"x\",\"auto_mount\":true,\"extra\":[1]}\n", true, "x"},  // order, extra key, blanks
        {R"([true,"N"])", true, "N"},
        {R"({"auto_mount":true,"drive":""})", true, ""},  // the letter is used unchanged when read
        {R"({"drive":"M"})", false, "L"},
        {R"({"auto_mount":"yes","drive":"M"})", false, "L"},
        {R"({"auto_mount":true,"drive":"M","drive":"N"})", false, "L"},
        {R"([true,"N",1])", false, "L"},
        {R"([true])", false, "L"},
        {"{\"auto_mount\":true,\"drive\":\"M\"} trailing", false, "L"},
        {"\xff\xfe", false, "L"},
        {"", false, "L"},
    };
    for (const auto& c : cases) {
        test::write_file(file(), c.text);
        const MountPrefs prefs = load_mount_prefs();
        EXPECT_EQ(prefs.auto_mount, c.auto_mount) << c.text;
        EXPECT_EQ(prefs.drive, c.drive) << c.text;
    }
    // With no file at all, loading also gives the defaults and creates nothing.
    std::filesystem::remove(file());
    EXPECT_EQ(load_mount_prefs().drive, "L");
    EXPECT_FALSE(std::filesystem::exists(file())) << "reading never writes";
}

TEST_F(MountPrefsTest, AnUnwritableFileIsReported) {
    // A folder at the file's path makes the write fail, and the error is "Kunne ikke lagre: "
    // followed by the system's text.
    std::filesystem::create_directories(file());  // a folder where the file should be
    auto saved = save_mount_prefs(true, "M");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Kunne ikke lagre: Is a directory");
}

TEST(PickDriveLetter, PreferredWhenFreeElseTheListFromL) {
    // `asked`: the letters tested, in order. A preferred letter that is a letter is tested first, and again
    // when the list reaches it; the list goes from L to Z without X and stops at the first free letter.
    const struct {
        const char* preferred;
        std::set<char> taken;
        // nullopt when neither the preferred letter nor any letter in the list is free.
        std::optional<std::string> drive;
        std::string asked;
    } cases[] = {
        {"M", {}, "M:", "M"},
        {"m", {}, "M:", "M"},
        {"", {}, "L:", "L"},
        {"x", {}, "X:", "X"},
        {"A", {}, "A:", "A"},
        {"?", {}, "L:", "L"},
        {" M", {}, "L:", "L"},  // not trimmed: a blank is not a letter
        {"M", {'M'}, "L:", "ML"},
        {"X", {'X', 'L'}, "M:", "XLM"},  // X is not in the list
        {"L", {'L', 'M', 'N'}, "O:", "LLMNO"},
        {"W", {'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'Y'}, "Z:", "WLMNOPQRSTUVWYZ"},
        {"A",
         {'A', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'Y', 'Z'},
         std::nullopt,
         "ALMNOPQRSTUVWYZ"},
        {"X", {'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'Y', 'Z'}, "X:", "X"},
    };
    for (const auto& c : cases) {
        std::string asked;
        // Records each letter asked, repeats included. For example, with "L" preferred and L, M
        // and N taken, it asks L, then L again as the list starts, then M, N and O; O is free, so
        // the answer is "O:" and asked is "LLMNO".
        auto is_free = [&](char letter) {
            asked.push_back(letter);
            return !c.taken.contains(letter);
        };
        EXPECT_EQ(pick_drive_letter(c.preferred, is_free), c.drive) << '"' << c.preferred << '"';
        EXPECT_EQ(asked, c.asked) << '"' << c.preferred << '"';
    }
}

// ZORV_MOUNT_BASE decides the folder each letter maps to, here scratch/L for L. Only a live mount
// on that folder takes the letter; an existing plain folder does not.
TEST(PickDriveLetter, ALetterIsTakenWhileAMountOnItsFolderAnswers) {
    test::ScratchDir scratch;
    test::ScopedEnv base("ZORV_MOUNT_BASE", scratch.path().string());
    const std::filesystem::path point = scratch / "L";
    EXPECT_EQ(platform::mount_point_for('L'), point);
    EXPECT_TRUE(drive_letter_free('L'));
    std::filesystem::create_directories(point);
    EXPECT_TRUE(drive_letter_free('L')) << "an ordinary folder is not a drive";
    EXPECT_FALSE(platform::is_mount_point(point));

    if (::mount("zorv-test", point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // All three results are read while the tmpfs is mounted and checked only after it is detached.
    const bool mounted = platform::is_mount_point(point);
    const bool free = drive_letter_free('L');
    const auto picked = pick_drive_letter("L");
    ::umount2(point.c_str(), MNT_DETACH);
    EXPECT_TRUE(mounted);
    EXPECT_FALSE(free);
    // L is taken, so the list moves on to M.
    EXPECT_EQ(picked, "M:");
    EXPECT_TRUE(drive_letter_free('L')) << "free again once unmounted";
}

// A relative mount base resolved against a working folder that has been deleted must not throw,
// and the letter counts as free.
TEST(PickDriveLetter, AMountBaseRelativeToAVanishedWorkingFolderIsNoMountPoint) {
    test::ScratchDir scratch;
    test::ScopedEnv base("ZORV_MOUNT_BASE", "drives");
    // The old working folder is restored afterwards, so later tests do not run inside a deleted
    // folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories(scratch / "gone");
    std::filesystem::current_path(scratch / "gone");
    std::filesystem::remove(scratch / "gone");
    bool free = false;
    EXPECT_NO_THROW(free = drive_letter_free('L'));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(free);
}

TEST(MountTable, UndoesTheEscapesOfMountPoints) {
    // The fifth field of each mountinfo line is the mount point, written with octal escapes: \040
    // for a space, \134 for a backslash and \011 for a tab.
    const char* mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "98 22 0:50 / /root/Zorv\\040Files/L rw,nosuid,nodev shared:60 - fuse.rclone :sftp: rw\n"
        "99 22 0:51 / /a\\134b\\011c rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(platform::mount_points_in(mountinfo),
              (std::vector<std::string>{"/", "/root/Zorv Files/L", "/a\\b\tc"}));
}

// The kernel escapes only space, tab, line feed and the backslash in a mount point: every other byte, a
// carriage return or a form feed among them, stands as it is and is part of the name.
TEST(MountTable, SplitsFieldsAtSpacesAlone) {
    // Carriage return, vertical tab and form feed are kept raw in the names, and the \040 escape
    // is still undone beside them.
    const char* mountinfo =
        "98 22 0:50 / /m/a\rb rw - tmpfs tmpfs rw\n"
        "99 22 0:51 / /m/c\vd\fe rw - tmpfs tmpfs rw\n"
        "100 22 0:52 / /m/f\\040g\rh rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(platform::mount_points_in(mountinfo),
              (std::vector<std::string>{"/m/a\rb", "/m/c\vd\fe", "/m/f g\rh"}));
}

// winfsp_present needs a helper at one of the two given places and also the device; without either
// one it is false.
TEST(FuseDriver, PresentWithAHelperAtEitherPlaceAndTheDevice) {
    test::ScratchDir scratch;
    test::write_file(scratch / "second", "");
    test::write_file(scratch / "device", "");
    const std::string first = (scratch / "first").string(), second = (scratch / "second").string();
    const std::string device = (scratch / "device").string(), missing = (scratch / "missing").string();
    // These string_views refer to the strings above, which must outlive them.
    const std::array<std::string_view, 2> only_second{first, second}, neither{first, missing};
    EXPECT_TRUE(winfsp_present(only_second, device));
    EXPECT_FALSE(winfsp_present(neither, device));
    EXPECT_FALSE(winfsp_present(only_second, missing));
}

}  // namespace
}  // namespace zorv
