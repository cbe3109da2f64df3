#include "storage/transfers.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>

#include "core/remote_path.hpp"
#include "core/text.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

// The cases of this file: on a real SFTP server, with the scripted rclone, and with neither.
using TransfersOnSftp = test::RealStorageTest;
using TransfersWithScriptedRclone = test::FakeStorageTest;
using TransfersAlone = test::StorageTest;

namespace fs = std::filesystem;

class UploadTest : public test::RealStorageTest {
  protected:
    fs::path local(const fs::path& relative, const std::string& content) {
        test::write_file(scratch / "local" / relative, content);
        return scratch / "local" / relative;
    }
};

TEST_F(UploadTest, FilesGoIntoTheFolderAndFoldersIntoAFolderOfTheirOwnName) {
    local("ferie/dag1/strand.jpg", "strand");
    local("ferie/fjell.jpg", "fjell");
    const fs::path pdf = local("a.pdf", "pdf");

    auto count = upload_files({(scratch / "local/ferie").string(), pdf.string()}, "Bilder/");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 2u);
    EXPECT_EQ(test::read_file(stored("Bilder/ferie/dag1/strand.jpg")), "strand");
    EXPECT_EQ(test::read_file(stored("Bilder/ferie/fjell.jpg")), "fjell");
    EXPECT_EQ(test::read_file(stored("Bilder/a.pdf")), "pdf");

    // A trailing separator means the folder itself, not its content; an empty remote folder is the root.
    count = upload_files({(scratch / "local/ferie/").string()}, "");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(test::read_file(stored("ferie/dag1/strand.jpg")), "strand");
    EXPECT_FALSE(fs::exists(stored("dag1")));

    // A remote folder of "/" is the root too, but only white space is trimmed for the row's target.
    count = upload_files({(scratch / "local/ferie/dag1").string()}, "/");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(test::read_file(stored("dag1/strand.jpg")), "strand");

    EXPECT_EQ(activity(), (std::vector<std::string>{"opplasting|Bilder/|2 filer|1",
                                                    "opplasting|(rot)|1 fil|1", "opplasting|/|1 fil|1"}));
}

// Successes that are not: a path that is not there fails the upload before anything is sent (so its answer
// never hides what went up before it), and a name rclone passed over fails it too, naming what is missing.
TEST_F(UploadTest, AnUploadThatLeavesSomethingBehindFails) {
    const fs::path first = local("first.txt", "1");
    const fs::path missing = scratch / "local" / "missing.txt";
    auto count = upload_files({first.string(), missing.string(), first.string()}, "docs");
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), "Finner ikke «" + missing.string() + "» — ingenting ble lastet opp.");
    EXPECT_FALSE(fs::exists(stored("docs/first.txt")));

    // The same name composed and decomposed: rclone sends one of them and ends with 0.
    local("ferie/e\xcc\x81.txt", "decomposed");
    local("ferie/\xc3\xa9.txt", "composed");
    count = upload_files({(scratch / "local/ferie").string()}, "docs");
    ASSERT_FALSE(count);
    EXPECT_TRUE(count.error().starts_with("Ikke alt ble lastet opp — rclone hoppet over: ")) << count.error();
    EXPECT_TRUE(count.error().ends_with(".txt")) << count.error();
    EXPECT_TRUE(activity().empty());
}

// What cannot be uploaded is refused before anything is sent (a pipe would hold rclone for ever), a link
// given on its own goes up as the file it points to, and whatever rclone passes over inside a folder (links,
// pipes, sockets) fails the upload with the names.
TEST_F(UploadTest, SpecialFilesAreRefusedLinksFollowedAndWhatIsPassedOverNamed) {
    const fs::path fifo = scratch / "local/fifo";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<int> sockets;
    const auto make_socket = [&sockets](const fs::path& path) {
        sockets.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return ::bind(sockets.back(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    };
    const fs::path socket_path = scratch / "local/sock";
    ASSERT_TRUE(make_socket(socket_path));
    const fs::path first = local("first.txt", "1");

    for (const fs::path& special : {fifo, socket_path, fs::path("/dev/null")}) {
        auto upload = std::async(std::launch::async, [&] {
            return upload_files({first.string(), special.string()}, "docs");
        });
        ASSERT_EQ(upload.wait_for(std::chrono::seconds(60)), std::future_status::ready) << special;
        auto count = upload.get();
        ASSERT_FALSE(count) << special;
        EXPECT_EQ(count.error(),
                  "«" + special.string() + "» er ikke en vanlig fil eller mappe — ingenting ble lastet opp.");
        EXPECT_FALSE(fs::exists(stored("docs/first.txt"))) << special;
    }

    const fs::path target = local("real/report.pdf", "the report");
    fs::create_symlink(target, scratch / "local/link.pdf");
    auto count = upload_files({(scratch / "local/link.pdf").string()}, "docs");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(test::read_file(stored("docs/link.pdf")), "the report");
    EXPECT_FALSE(fs::is_symlink(stored("docs/link.pdf")));

    local("ferie/a.txt", "a");
    fs::create_symlink("a.txt", scratch / "local/ferie/link");
    ASSERT_EQ(::mkfifo((scratch / "local/ferie/fifo").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket(scratch / "local/ferie/sock"));
    count = upload_files({(scratch / "local/ferie").string()}, "docs");
    for (const int fd : sockets) ::close(fd);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), "Ikke alt ble lastet opp — rclone hoppet over: fifo, link, sock");
    EXPECT_EQ(test::read_file(stored("docs/ferie/a.txt")), "a");
    EXPECT_EQ(activity(), (std::vector<std::string>{"opplasting|docs|1 fil|1"}));
}

// Two folders whose names rclone takes for one (the same letters composed and decomposed): it copies one of
// them and says so only in a notice, so the upload fails and names the one left out.
TEST_F(UploadTest, TwinFoldersFailTheUploadAndAreNamed) {
    local("ferie/\xC3\x85ngstr\xC3\xB6m/a.txt", "composed");
    local("ferie/A\xCC\x8Angstro\xCC\x88m/b.txt", "decomposed");
    auto count = upload_files({(scratch / "local/ferie").string()}, "docs");
    ASSERT_FALSE(count);
    EXPECT_TRUE(count.error().starts_with("Ikke alt ble lastet opp — rclone hoppet over: ")) << count.error();
    EXPECT_TRUE(count.error().ends_with("ngstr\xC3\xB6m") || count.error().ends_with("ngstro\xCC\x88m"))
        << count.error();
}

// An item lands under its own name or not at all. A local name the storage would hold under another spelling
// (a tab becomes U+2409 on its way through rclone, the name of another file already there) and a name of the
// form of the program's own hidden transfer names are refused before anything is sent, each with its name.
TEST_F(UploadTest, NamesTheStorageWouldSpellOtherwiseAreRefusedBeforeAnythingIsSent) {
    const std::string tab_picture =
        "report\xE2\x90\x89"
        "final.txt";  // U+2409
    test::write_file(stored("docs") / tab_picture, "theirs");
    test::write_file(stored("docs/ferie") / tab_picture, "theirs in ferie");
    const fs::path first = local("first.txt", "1");
    const std::string ferie = (scratch / "local/ferie").string();
    local("ferie/ok.txt", "ok");
    const struct {
        fs::path path;
        std::string shown;  // what the refusal calls it
        const char* why;
        int more = 0;
    } cases[] = {
        {local("report\tfinal.txt", "mine"), (scratch / "local/report\\tfinal.txt").string(), "tegn"},
        {local(tab_picture, "mine"), (scratch / "local").string() + "/" + tab_picture, "tegn"},
        {local("it\xE2\x80\x9Bs.txt", "mine"), (scratch / "local/it\xE2\x80\x9Bs.txt").string(), "tegn"},
        {local("bad\xff.txt", "mine"), (scratch / "local/bad\\xff.txt").string(), "tegn"},
        {local("del\x7f.txt", "mine"), (scratch / "local/del\\x7f.txt").string(), "tegn"},
        {local(".zorv-0123456789abcdef.part", "mine"),
         (scratch / "local/.zorv-0123456789abcdef.part").string(), "form"},
        {local("ny\nlinje/a.txt", "mine").parent_path(), (scratch / "local/ny\\nlinje").string(), "tegn"},
        {[&] {
             local("ferie/report\tfinal.txt", "mine");
             local("ferie/dag\r/a.txt", "mine");
             return fs::path(ferie);
         }(),
         ferie + "/dag\\r", "tegn", 1},
        {local("fjell/sub/.zorv-0123456789abcdef.old/b.txt", "mine")
             .parent_path()
             .parent_path()
             .parent_path(),
         (scratch / "local/fjell/sub/.zorv-0123456789abcdef.old").string(), "form"},
    };
    for (const auto& c : cases) {
        auto count = upload_files({first.string(), c.path.string()}, "docs");
        ASSERT_FALSE(count) << c.path;
        const std::string why = std::string(c.why) == "tegn"
                                    ? " har tegn som lagringsplassen ville lagret under et annet navn"
                                    : " har samme form som programmets egne midlertidige navn";
        EXPECT_EQ(count.error(), "«" + c.shown + "»" +
                                     (c.more ? " og " + std::to_string(c.more) + " til" : "") + why +
                                     " — ingenting ble lastet opp.")
            << c.path;
    }
    EXPECT_FALSE(fs::exists(stored("docs/first.txt")));
    EXPECT_FALSE(fs::exists(stored("docs/ferie/ok.txt")));
    EXPECT_EQ(test::read_file(stored("docs") / tab_picture), "theirs");
    EXPECT_EQ(test::read_file(stored("docs/ferie") / tab_picture), "theirs in ferie");
    EXPECT_TRUE(activity().empty());

    // What goes under its own spelling still goes up.
    const fs::path fine = local("x\xE2\x90\x80 \xEF\xBC\x8F caf\xC3\xA9 .txt", "fine");  // U+2400, U+FF0F
    auto count = upload_files({fine.string()}, "docs");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(test::read_file(stored("docs") / fine.filename()), "fine");
}

// The bytes of every file below `folder`.
std::uintmax_t bytes_below(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_regular_file(ignored)) total += it->file_size(ignored);
    }
    return total;
}

// An upload over an existing file, cut short by the server dying in the middle: the old version stays under
// the real name, and no part of the new one ever stands there.
TEST_F(TransfersAlone, AnUploadCutShortLeavesTheOldVersion) {
    const struct {
        const char* what;
        const char* local;      // below scratch/local; the one big file in it
        const char* upload;     // the path given to upload_files, below scratch/local
        const char* stored_as;  // where the server keeps it, below docs
    } cases[] = {
        {"a file", "big.bin", "big.bin", "big.bin"},
        {"a folder", "ferie/sub/big.bin", "ferie", "ferie/sub/big.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path local = scratch / "local" / c.local;
        fs::create_directories(local.parent_path());
        { std::ofstream(local, std::ios::binary) << ""; }
        fs::resize_file(local, 256u << 20);

        test::SftpServer server{scratch / ("storage-" + std::string(c.what))};
        test::write_file(server.root() / "docs" / c.stored_as, "old");
        test::store_session_for(server);
        auto upload = std::async(std::launch::async, [&] {
            return upload_files({(scratch / "local" / c.upload).string()}, "docs");
        });
        while (bytes_below(server.root() / "docs") < (8u << 20) &&
               upload.wait_for(std::chrono::milliseconds(2)) == std::future_status::timeout) {
        }
        server.crash();
        auto uploaded = upload.get();
        ASSERT_FALSE(uploaded) << "the upload ended before the server was killed";
        EXPECT_EQ(test::read_file(server.root() / "docs" / c.stored_as), "old");
    }
}

// The names in a storage folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// A replace the server refuses (it renames nothing) fails, and the real names keep their old versions whole:
// a file, and every replaced file of a folder. Nothing of the attempt is left beside them.
TEST_F(TransfersAlone, AReplaceTheServerRefusesKeepsTheOldVersions) {
    test::SftpServer server{scratch / "storage", test::SftpServerKind::OpenSsh, {.refuse_renames = true}};
    test::write_file(server.root() / "docs/a.txt", "old a");
    test::write_file(server.root() / "docs/ferie/b.txt", "old b");
    test::store_session_for(server);
    test::write_file(scratch / "local/a.txt", "new version of a");
    test::write_file(scratch / "local/ferie/b.txt", "new version of b");
    test::write_file(scratch / "local/ferie/c.txt", "new c");

    for (const char* upload : {"a.txt", "ferie"}) {
        SCOPED_TRACE(upload);
        auto count = upload_files({(scratch / "local" / upload).string()}, "docs");
        ASSERT_FALSE(count) << "the server renames nothing";
        EXPECT_EQ(test::read_file(server.root() / "docs/a.txt"), "old a");
        EXPECT_EQ(test::read_file(server.root() / "docs/ferie/b.txt"), "old b");
        EXPECT_EQ(names_in(server.root() / "docs"), (std::vector<std::string>{"a.txt", "ferie"}));
        EXPECT_EQ(names_in(server.root() / "docs/ferie"), (std::vector<std::string>{"b.txt"}));
    }
    EXPECT_TRUE(activity().empty());
}

// A file sent on its own always arrives, also over one of the same size and modification time.
TEST_F(UploadTest, AFileOfTheSameSizeAndTimeStillReplacesTheOldOne) {
    test::write_file(stored("docs/note.txt"), "VERSION-1");
    const fs::path note = local("note.txt", "VERSION-2");
    fs::last_write_time(note, fs::last_write_time(stored("docs/note.txt")));
    auto count = upload_files({note.string()}, "docs");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(test::read_file(stored("docs/note.txt")), "VERSION-2");
    EXPECT_EQ(names_in(stored("docs")), (std::vector<std::string>{"note.txt"}));
}

// A download that cannot be written whole (a full disk) leaves the existing local file as it was.
TEST_F(TransfersOnSftp, ADownloadThatDoesNotFitLeavesTheLocalFile) {
    const test::SmallDisk disk(scratch / "small");
    ASSERT_TRUE(disk.mounted());
    const auto& small = disk.path();

    test::write_file(small / "rapport.pdf", "old");
    test::write_file(stored("rapport.pdf"), std::string(3u << 20, 'x'));
    auto downloaded = download_file("rapport.pdf", (small / "rapport.pdf").string());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(test::read_file(small / "rapport.pdf"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1)
        << "nothing left beside it";
    EXPECT_TRUE(activity().empty());
}

// Two uploads of one name at once both succeed, and the file is there, whole, from one of them.
TEST_F(UploadTest, TwoUploadsOfOneNameAtOnceLeaveOneWholeFile) {
    // Into a folder that exists, as the pages upload: two rclone runs making one new folder at once can fail
    // on OpenSSH's server (rclone's look-then-mkdir races), which is not what this is about.
    fs::create_directories(stored("docs"));
    const fs::path one = local("one/same.txt", std::string(1u << 20, '1'));
    const fs::path two = local("two/same.txt", std::string(1u << 20, '2'));
    auto first = std::async(std::launch::async, [&] { return upload_files({one.string()}, "docs"); });
    auto second = std::async(std::launch::async, [&] { return upload_files({two.string()}, "docs"); });
    const auto first_done = first.get();
    const auto second_done = second.get();
    ASSERT_TRUE(first_done) << first_done.error();
    ASSERT_TRUE(second_done) << second_done.error();
    const std::string stored_text = test::read_file(stored("docs/same.txt"));
    EXPECT_TRUE(stored_text == test::read_file(one) || stored_text == test::read_file(two));
    EXPECT_EQ(std::distance(fs::directory_iterator(stored("docs")), fs::directory_iterator()), 1);
}

TEST_F(TransfersAlone, NothingToUploadNeedsNoSessionAndStillWritesItsRow) {
    auto count = upload_files({}, "");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 0u);
    EXPECT_TRUE(rclone.calls().empty());
    EXPECT_EQ(activity(), (std::vector<std::string>{"opplasting|(rot)|0 filer|1"}));
}

// Files whose names look like flags or remotes, given by relative paths, are copied as the local files they
// are, both ways.
TEST_F(UploadTest, PathsThatLookLikeFlagsOrRemotesAreLocalFiles) {
    for (const char* name : {"-v", "x:y", ":sftp:", "--dry-run"}) local(name, name);
    test::ScopedWorkingDir in_local(scratch / "local");
    auto count = upload_files({"-v", "x:y", ":sftp:", "--dry-run"}, "odd");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 4u);
    for (const char* name : {"-v", "x:y", ":sftp:", "--dry-run"}) {
        EXPECT_EQ(test::read_file(stored("odd") / name), name) << name;
    }

    fs::create_directories(scratch / "down");
    test::ScopedWorkingDir in_down(scratch / "down");
    for (const char* name : {"-v", "x:y", ":sftp:"}) {
        auto done = download_file(std::string("odd/") + name, name);
        ASSERT_TRUE(done) << name << ": " << done.error();
        EXPECT_EQ(test::read_file(scratch / "down" / name), name);
    }
}

// A file of many of the largest packets the transfers use goes up and comes back byte for byte, on every
// server.
TEST_F(UploadTest, AFileOfManyPacketsGoesUpAndComesBackWhole) {
    std::string content(3u << 20, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : content) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    content += "and a tail";
    const fs::path big = local("stor.bin", content);
    auto count = upload_files({big.string()}, "docs");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(test::read_file(stored("docs/stor.bin")), content);

    const fs::path back = scratch / "back.bin";
    auto downloaded = download_file("docs/stor.bin", back.string());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(test::read_file(back), content);
}

TEST_F(TransfersOnSftp, DownloadsOneFileAndWritesItsRow) {
    test::write_file(stored("a/b/c.txt"), "innhold");
    const fs::path dest = scratch / "nedlastet" / "kopi.txt";
    fs::create_directories(dest.parent_path());
    test::write_file(dest, "replaced");
    ASSERT_TRUE(download_file("/a/b/c.txt", dest.string()));
    EXPECT_EQ(test::read_file(dest), "innhold");
    EXPECT_EQ(activity(), (std::vector<std::string>{"nedlasting|c.txt||1"}));

    auto missing = download_file("a/b/none.txt", (scratch / "none.txt").string());
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    EXPECT_EQ(activity().size(), 1u);
}

TEST_F(TransfersWithScriptedRclone, RefusesDotSegmentsBeforeAnyCopy) {
    test::write_file(scratch / "local" / "a.txt", "a");
    fs::create_directories(scratch / "local" / "..\\up");
    const std::string file = (scratch / "local" / "a.txt").string();
    const std::string dot(DOT_SEGMENT_REFUSED);

    for (const char* dir : {"..", "Bilder/../..", "./x"}) {
        auto count = upload_files({file}, dir);
        ASSERT_FALSE(count) << dir;
        EXPECT_EQ(count.error(), dot) << dir;
    }
    // A local folder whose own name reads as a segment above is refused before the file before it is copied.
    auto count = upload_files({file, (scratch / "local" / "..\\up").string()}, "docs");
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), dot);

    auto downloaded = download_file("../a.txt", (scratch / "a.txt").string());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), dot);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(activity().empty());
}

TEST_F(TransfersWithScriptedRclone, WithoutASessionNothingIsCopied) {
    logout();
    test::write_file(scratch / "a.txt", "a");
    auto count = upload_files({(scratch / "a.txt").string()}, "docs");
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), NOT_SIGNED_IN);
    auto downloaded = download_file("docs/a.txt", (scratch / "b.txt").string());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), NOT_SIGNED_IN);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(activity().empty());
}

}  // namespace
}  // namespace zorv
