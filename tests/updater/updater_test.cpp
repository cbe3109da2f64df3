/*
 * Tests the updater end to end against a development server that serves a feed folder:
 * check_for_update fetches the manifest and offers only a version above kRunning, and
 * download_and_install downloads the offered package, checks its signature and the version it
 * names, and installs it as the installation's kind asks. UpdaterTest builds an installed portable
 * folder holding "old program" and an archive of a new folder holding "new program"; publish
 * writes the manifest the server serves, offer checks and takes the offer, and install runs the
 * download with a Recorded noting the progress callbacks. Failing cases end with
 * expect_nothing_installed, which requires the old folder untouched and nothing beside it or in
 * the private base.
 */
#include "updater/updater.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/devserver.hpp"
#include "support/minisign_keys.hpp"
#include "support/scratch.hpp"
#include "support/short_http_limits.hpp"

namespace zorv::updater {
namespace {

using test::ScratchDir;

// The version the installation reports as running; offers are ranked against it and it appears in
// the User-Agent.
const SemVer kRunning{0, 1, 2, "", ""};

// Sorted, so comparisons do not depend on directory order; a missing folder gives an empty list,
// so a private base that was never made or was removed both count as empty.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// A portable folder as the packages make it: the program, a kind file, something beside them.
void make_portable_folder(const std::filesystem::path& folder, const std::string& program_text) {
    std::filesystem::create_directories(folder / "resources");
    test::write_file(folder / "zorv-files", program_text);
    // The program file is made readable, writable and executable for its owner.
    std::filesystem::permissions(folder / "zorv-files", std::filesystem::perms::owner_all);
    test::write_file(folder / "install-kind", "tar\n");
    test::write_file(folder / "resources" / "install-fuse.sh", "#!/bin/sh\n");
}

void make_archive(const std::filesystem::path& archive, const std::filesystem::path& parent,
                  const std::string& top) {
    // "-C parent" with `top` as the only member makes `top` the single top-level folder in the
    // archive; an ASSERT in this void helper ends only the helper, not the calling test.
    auto packed = platform::run_child({.program = "/usr/bin/tar",
                                       .args = {"-czf", archive.string(), "-C", parent.string(), top},
                                       .env = {},
                                       .input = {}});
    ASSERT_TRUE(packed && packed->exit_code == 0) << (packed ? packed->stderr_bytes : packed.error());
}

struct Recorded {
    std::vector<std::string> calls;
    std::optional<std::uint64_t> length;
    std::uint64_t received = 0;

    DownloadProgress callbacks() {
        return {
            .started =
                [this](std::optional<std::uint64_t> total) {
                    calls.push_back("started");
                    length = total;
                },
            .progress =
                [this](std::size_t bytes) {
                    // Consecutive progress calls are noted as one "progress" entry, so the list
                    // does not depend on how many chunks the download came in, while received
                    // still adds up every chunk.
                    if (calls.empty() || calls.back() != "progress") calls.push_back("progress");
                    received += bytes;
                },
            .finished = [this] { calls.push_back("finished"); },
        };
    }
};

class UpdaterTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    test::MinisignKey key{scratch / "key"};
    std::filesystem::path feed = scratch / "feed";
    std::filesystem::path installed = scratch / "opt" / "zorv-files";
    std::filesystem::path private_base = scratch / "private";
    std::filesystem::path archive = feed / "zorv-files-0.1.3-linux-x86_64.tar.gz";
    std::optional<test::DevServer> server;

    // The archive is packed from "new" after both folders exist, and the server is started last
    // with the feed folder it serves.
    void SetUp() override {
        std::filesystem::create_directories(feed);
        make_portable_folder(installed, "old program");
        make_portable_folder(scratch / "new" / "zorv-files", "new program");
        make_archive(archive, scratch / "new", "zorv-files");
        server.emplace(std::vector<std::string>{"--updates", feed.string()});
    }

    std::string endpoint() const { return server->updates_url() + "/updates/files/latest.json"; }
    std::string package_url(std::string_view name) const {
        return server->updates_url() + "/updates/files/" + std::string(name);
    }

    // The "-tar" key and the plain target key both point to the same file and signature, so the
    // same package is offered whichever key is chosen.
    void publish(std::string_view version, const std::string& signature, std::string_view name = "") {
        const std::string file = name.empty() ? archive.filename().string() : std::string(name);
        Json manifest = {{"version", version},
                         {"notes", "Raskere opplasting"},
                         {"pub_date", "2025-03-01T12:00:00Z"},
                         {"platforms",
                          {{"linux-x86_64-tar", {{"url", package_url(file)}, {"signature", signature}}},
                           {"linux-x86_64", {{"url", package_url(file)}, {"signature", signature}}}}}};
        test::write_file(feed / "latest.json", to_json_text(manifest));
    }

    Installation installation(std::optional<InstallKind> kind = InstallKind::Tar) const {
        return {.current = kRunning, .program_dir = installed, .kind = kind};
    }

    // The check must succeed and offer an update; the test expects one in every caller.
    UpdateOffer offer(std::optional<InstallKind> kind = InstallKind::Tar) const {
        auto checked = check_for_update(endpoint(), installation(kind));
        EXPECT_TRUE(checked && *checked) << (checked ? "no update" : checked.error());
        return **checked;
    }

    Result<void> install(const UpdateOffer& offer, Recorded& recorded,
                         std::optional<InstallKind> kind = InstallKind::Tar,
                         const std::filesystem::path& pkexec = PKEXEC) const {
        return download_and_install(
            offer, installation(kind),
            {.pubkey = key.config_text(), .private_base = private_base, .pkexec = pkexec},
            recorded.callbacks());
    }

    // The installed folder still holds the old program, and nothing was left beside it or in the private
    // base.
    void expect_nothing_installed(std::string_view what) const {
        EXPECT_EQ(test::read_file(installed / "zorv-files"), "old program") << what;
        EXPECT_EQ(entries(installed.parent_path()), std::vector<std::string>{"zorv-files"}) << what;
        EXPECT_EQ(entries(private_base), std::vector<std::string>{}) << what;
    }
};

// "0.1.2+build.5" ranks equal to the running 0.1.2 and "0.1.2-rc.1" below it, so neither is
// offered, while "0.1.3-rc.1" ranks above and is; latest.json is rewritten for each case.
TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
    const std::string signature = test::base64(key.sign(archive));
    struct Case {
        std::string_view version;
        bool offered;
    };
    for (const Case& c :
         {Case{"0.1.2", false}, Case{"0.1.1", false}, Case{"0.1.2+build.5", false}, Case{"0.1.2-rc.1", false},
          Case{"0.1.3", true}, Case{"0.2.0", true}, Case{"0.1.3-rc.1", true}}) {
        publish(c.version, signature);
        const auto checked = check_for_update(endpoint(), installation());
        ASSERT_TRUE(checked) << c.version << ": " << checked.error();
        ASSERT_EQ(checked->has_value(), c.offered) << c.version;
        if (!c.offered) continue;
        // offer_json carries the offered version, the running version, the date, the notes as
        // "body" and the whole manifest as "rawJson".
        const Json answer = offer_json(**checked);
        EXPECT_EQ(answer["version"], c.version);
        EXPECT_EQ(answer["currentVersion"], "0.1.2");
        EXPECT_EQ(answer["date"], "2025-03-01T12:00:00Z");
        EXPECT_EQ(answer["body"], "Raskere opplasting");
        EXPECT_EQ(answer["rawJson"], *parse_strict(test::read_file(feed / "latest.json")));
        EXPECT_EQ((*checked)->package.url, package_url(archive.filename().string()));
    }
}

TEST_F(UpdaterTest, CheckSendsOnlyAcceptAndItsUserAgent) {
    publish("0.1.3", "x");
    ASSERT_TRUE(check_for_update(endpoint(), installation()));
    // Exactly one request, and its sorted header names must be just these three, so no other
    // header is sent.
    const auto requests = server->requests("/updates/files/latest.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(test::header(requests[0], "Accept"), "application/json");
    EXPECT_EQ(test::header(requests[0], "User-Agent"), "zorv-files-updater/0.1.2");
    std::vector<std::string> names;
    for (const Json& pair : requests[0]["headers"]) names.push_back(pair[0]);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Host", "User-Agent"}));
}

TEST_F(UpdaterTest, CheckAnswersTheEndpointsStatuses) {
    // No manifest published: the devserver answers 204 itself.
    const auto nothing = check_for_update(endpoint(), installation());
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(nothing->has_value());

    struct Case {
        int status;
        std::string body;
        std::string want;
    };
    for (
        const Case& c : {
            // A failing status is quoted with its reason text and the body is ignored; a manifest
            // with only a Windows target is refused with the two keys tried, the kind's key first.
            Case{500, "oops", "Kunne ikke se etter oppdateringer: serveren svarte 500 Internal Server Error"},
            Case{404, "", "Kunne ikke se etter oppdateringer: serveren svarte 404 Not Found"},
            Case{200, "<html>", "Oppdateringsmanifestet er ugyldig: "},
            Case{
                200,
                R"({"version":"0.1.3","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
                "Oppdateringen har ingen pakke for denne plattformen (\"linux-x86_64-tar\" eller "
                "\"linux-x86_64\")"},
        }) {
        server->script("/updates/files/latest.json", c.status, c.body);
        const auto checked = check_for_update(endpoint(), installation());
        ASSERT_FALSE(checked) << c.status << " " << c.body;
        EXPECT_TRUE(checked.error().starts_with(c.want)) << checked.error();
    }
    // Nothing listens on loopback port 1, so the connection fails and the check returns an error
    // rather than no offer.
    EXPECT_FALSE(check_for_update("http://127.0.0.1:1/updates/files/latest.json", installation()));

    // A manifest is an answer like any other: over 1 MiB it is refused, however well it would read.
    publish("0.1.3", "x");
    // 100,000,000 bytes of padding lie far above the 1 MiB limit; the exact message shows the
    // answer is refused for its size before any manifest is read.
    server->script(
        "/updates/files/latest.json",
        test::ScriptedAnswer{.body = test::read_file(feed / "latest.json"), .padding = 100'000'000});
    const auto oversized = check_for_update(endpoint(), installation());
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error(),
              "Kunne ikke se etter oppdateringer: the answer is larger than the 1 MiB this client takes");
}

TEST_F(UpdaterTest, InstallsAPortableUpdateBySwappingTheFolder) {
    // sign_package names the version in the trusted comment, which must match the offered "0.1.3"
    // for the install to go ahead.
    publish("0.1.3", test::base64(key.sign_package(archive, "0.1.3")));
    Recorded recorded;
    const auto installed_update = install(offer(), recorded);
    ASSERT_TRUE(installed_update) << installed_update.error();

    EXPECT_EQ(test::read_file(installed / "zorv-files"), "new program");
    EXPECT_TRUE(std::filesystem::exists(installed / "resources" / "install-fuse.sh"));
    // The old folder is gone, the private download folder too.
    EXPECT_EQ(entries(installed.parent_path()), std::vector<std::string>{"zorv-files"});
    EXPECT_EQ(entries(private_base), std::vector<std::string>{});

    // One call of each kind in order; the announced length and the sum of received bytes both
    // equal the archive's size.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"started", "progress", "finished"}));
    EXPECT_EQ(recorded.length, std::filesystem::file_size(archive));
    EXPECT_EQ(recorded.received, std::filesystem::file_size(archive));
}

TEST_F(UpdaterTest, ProgressWithoutAContentLength) {
    publish("0.1.3", test::base64(key.sign_package(archive, "0.1.3")));
    const UpdateOffer update = offer();
    // "unsized" makes the server send the file without a Content-Length, so started gets nullopt
    // while every byte still arrives.
    server->script("/updates/files/" + archive.filename().string(),
                   test::ScriptedAnswer{.file = archive.filename().string(), .unsized = true});
    Recorded recorded;
    ASSERT_TRUE(install(update, recorded));
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"started", "progress", "finished"}));
    EXPECT_EQ(recorded.length, std::nullopt);
    EXPECT_EQ(recorded.received, std::filesystem::file_size(archive));
    EXPECT_EQ(test::read_file(installed / "zorv-files"), "new program");
}

TEST_F(UpdaterTest, NothingIsInstalledFromAPackageThatDoesNotVerifyOrArrive) {
    // A download fails when it comes slower than its minimum speed for a whole window: 2 s here, not 60.
    const test::ShortHttpLimits limits({.download_window = std::chrono::seconds(2)});
    const test::MinisignKey other(scratch / "other");
    const std::string name = archive.filename().string();
    const std::string good = test::base64(key.sign_package(archive, "0.1.3"));
    struct Case {
        std::string_view what;
        std::string signature;
        std::optional<test::ScriptedAnswer> package_answer;
        std::string_view why;
    };
    for (const Case& c : {
             // Cases: a signature by the other key or one that is not Base64 is refused on
             // checking; a declared length 1000 bytes over the file's size leaves the body short;
             // a 404 fails the download; 3 bytes a second stays under the minimum speed for the
             // whole window.
             Case{"signed with another key", test::base64(other.sign_package(archive, "0.1.3")), std::nullopt,
                  "en annen nøkkel"},
             Case{"a signature that is not Base64", "ikke base64", std::nullopt, "kan ikke leses"},
             Case{"a body cut short", good,
                  test::ScriptedAnswer{.declared_length = std::filesystem::file_size(archive) + 1000,
                  .file = name},
                  "Nedlastingen av oppdateringen feilet: "},
             Case{"no package there", good, test::ScriptedAnswer{.status = 404, .body = "{}"},
                  "Nedlastingen av oppdateringen feilet: serveren svarte 404 Not Found"},
             Case{"a package sent three bytes a second", good,
                  test::ScriptedAnswer{.file = name, .drip_bytes_per_second = 3},
                  "Nedlastingen av oppdateringen feilet: "},
         }) {
        publish("0.1.3", c.signature);
        const UpdateOffer update = offer();
        if (c.package_answer) server->script("/updates/files/" + name, *c.package_answer);
        Recorded recorded;
        const auto installed_update = install(update, recorded);
        ASSERT_FALSE(installed_update) << c.what;
        EXPECT_NE(installed_update.error().find(c.why), std::string::npos)
            << c.what << ": " << installed_update.error();
        expect_nothing_installed(c.what);
        // reset drops the scripted answers, so the next case is served from the feed folder again.
        server->reset();
    }
}

TEST_F(UpdaterTest, APackageThatIsNoPortableProgramIsNotInstalled) {
    // The odd archive's only top folder is "something-else", not "zorv-files", and broken.tar.gz
    // is no gzip file; both are signed correctly, so the refusal comes from the install step.
    std::filesystem::create_directories(scratch / "odd" / "something-else");
    test::write_file(scratch / "odd" / "something-else" / "zorv-files", "not here");
    make_archive(feed / "odd.tar.gz", scratch / "odd", "something-else");
    test::write_file(feed / "broken.tar.gz", "this is no archive");
    for (const std::string name : {"odd.tar.gz", "broken.tar.gz"}) {
        publish("0.1.3", test::base64(key.sign_package(feed / name, "0.1.3")), name);
        Recorded recorded;
        const auto installed_update = install(offer(), recorded);
        ASSERT_FALSE(installed_update) << name;
        EXPECT_TRUE(installed_update.error().starts_with("Kunne ikke installere oppdateringen: "))
            << installed_update.error();
        expect_nothing_installed(name);
    }
}

TEST_F(UpdaterTest, ACopyWithoutAKindDownloadsAndVerifiesButDoesNotInstall) {
    publish("0.1.3", test::base64(key.sign_package(archive, "0.1.3")));
    Recorded recorded;
    // All three callbacks are recorded, so the package was downloaded and verified before the
    // missing kind refused the install.
    const auto installed_update = install(offer(std::nullopt), recorded, std::nullopt);
    ASSERT_FALSE(installed_update);
    EXPECT_EQ(
        installed_update.error(),
        "Denne kopien av Zorv Files ble ikke installert fra en pakke, så den kan ikke oppdatere seg selv");
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"started", "progress", "finished"}));
    expect_nothing_installed("no kind");
}

TEST_F(UpdaterTest, ADebianPackageGoesToAptThroughPkexec) {
    // pkexec, stood in for: it notes its arguments, the mode of the package's folder and the package itself,
    // then exits as told.
    const std::filesystem::path pkexec = scratch / "bin" / "pkexec";
    std::filesystem::create_directories(pkexec.parent_path());
    // The script writes each argument on its own line, then the mode of the folder holding its
    // fourth argument, copies that file to the log's name plus ".deb", prints an apt-style error
    // on stderr and exits with FAKE_PKEXEC_EXIT.
    test::write_file(pkexec,
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$FAKE_PKEXEC_LOG\"\n"
                     "stat -c %a \"$(dirname \"$4\")\" >> \"$FAKE_PKEXEC_LOG\"\n"
                     "cp \"$4\" \"$FAKE_PKEXEC_LOG.deb\"\n"
                     "echo 'E: Unable to correct problems' >&2\n"
                     "exit \"$FAKE_PKEXEC_EXIT\"\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    const std::filesystem::path log = scratch / "pkexec.log";
    // The variable is set until log_env leaves scope at the end of the test.
    const test::ScopedEnv log_env("FAKE_PKEXEC_LOG", log.string());
    const std::filesystem::path deb = feed / "zorv-files_0.1.3_amd64.deb";
    test::write_file(deb, "!<arch>\nnot really a package");
    publish("0.1.3", test::base64(key.sign_package(deb, "0.1.3")), deb.filename().string());

    struct Case {
        std::string_view exit;
        std::optional<std::string_view> want;
    };
    // Exit 0 installs; 126 reports a cancelled approval; 127 reports that no rights could be had
    // and quotes stderr; 100 reports apt-get's code with stderr.
    for (const Case& c : {
             Case{"0", std::nullopt},
             Case{"126",
                  "Installasjonen ble avbrutt — du må godkjenne administrator-forespørselen for å installere "
                  "oppdateringen."},
             // No authorisation could be had: the user may never have been asked.
             Case{"127",
                  "Fikk ikke administrator-rettigheter til å installere oppdateringen (E: Unable to correct "
                  "problems). Installer den nye versjonen med pakkebehandleren."},
             Case{"100",
                  "Installasjonen av oppdateringen feilet (apt-get-kode 100): E: Unable to correct problems"},
         }) {
        const test::ScopedEnv exit_env("FAKE_PKEXEC_EXIT", std::string(c.exit));
        Recorded recorded;
        const auto installed_update = install(offer(InstallKind::Deb), recorded, InstallKind::Deb, pkexec);
        EXPECT_EQ(installed_update.has_value(), !c.want) << c.exit;
        if (c.want && !installed_update) {
            EXPECT_EQ(installed_update.error(), *c.want);
        }

        std::istringstream noted(test::read_file(log));
        std::vector<std::string> lines;
        for (std::string line; std::getline(noted, line);) lines.push_back(line);
        // Five lines: the four arguments, then the folder mode; the package is handed over from a
        // folder under the private base with owner-only mode 700, its bytes equal the published
        // .deb, and the private base is emptied afterwards whether apt-get succeeded or not.
        ASSERT_EQ(lines.size(), 5u) << c.exit;
        EXPECT_EQ(lines[0], "/usr/bin/apt-get");
        EXPECT_EQ(lines[1], "install");
        EXPECT_EQ(lines[2], "--yes");
        EXPECT_TRUE(lines[3].starts_with(private_base.string() + "/update-")) << lines[3];
        EXPECT_TRUE(lines[3].ends_with(".deb")) << lines[3];
        EXPECT_EQ(lines[4], "700");
        EXPECT_EQ(test::read_file(log.string() + ".deb"), test::read_file(deb));
        EXPECT_EQ(entries(private_base), std::vector<std::string>{}) << c.exit;
    }
}

// Without pkexec no authorisation can be had, as when pkexec says 127: the user is told the same way round
// it.
TEST_F(UpdaterTest, WithoutPkexecTheNewVersionIsInstalledByHand) {
    const std::filesystem::path deb = feed / "zorv-files_0.1.3_amd64.deb";
    test::write_file(deb, "!<arch>\nnot really a package");
    publish("0.1.3", test::base64(key.sign_package(deb, "0.1.3")), deb.filename().string());
    // No file is written at this path in this test, so starting pkexec fails with ENOENT, quoted
    // in the message.
    const std::filesystem::path no_pkexec = scratch / "bin" / "pkexec";
    Recorded recorded;
    const auto installed_update = install(offer(InstallKind::Deb), recorded, InstallKind::Deb, no_pkexec);
    ASSERT_FALSE(installed_update);
    EXPECT_EQ(installed_update.error(),
              "Fikk ikke administrator-rettigheter til å installere oppdateringen (could not start " +
                  no_pkexec.string() +
                  ": No such file or directory). Installer den nye versjonen med pakkebehandleren.");
    EXPECT_EQ(entries(private_base), std::vector<std::string>{});
}

// A package is installed only as the version its signature names: a genuine older package offered by the
// manifest as a newer version (a downgrade forced by whoever controls the manifest) is refused before it is
// downloaded, and so is a signature that names no version, another one or two. The trusted comment that
// names it is covered by the global signature: changed, it does not verify.
TEST_F(UpdaterTest, APackageIsInstalledOnlyAsTheVersionItsSignatureNames) {
    // Trusted comment fields are separated by tabs; the version is one more such field.
    const std::string fields = "timestamp:1700000000\tfile:" + archive.filename().string();
    const std::string older = key.sign(archive, false, fields + "\tversion:0.1.1");
    std::string forged = older;
    // 13 is the length of "version:0.1.1" (8 + 5), so only the version text is replaced and the
    // global signature no longer verifies.
    forged.replace(forged.find("version:0.1.1"), 13, "version:9.9.9");
    struct Case {
        std::string_view what;
        std::string minisig;
        std::string_view offered;
        std::string_view refusal;  // empty: installed
    };
    // A field counts only when it begins with "version:", and its whole value must equal the
    // offered text: a blank stays part of the value (the double blank in the message),
    // "for-version:" names no version, two version fields are refused, and the field's position
    // does not matter.
    for (const Case& c : {
             Case{"an older release offered as newer", older, "9.9.9",
                  "Signaturen til oppdateringen gjelder versjon 0.1.1, ikke 9.9.9"},
             Case{"its comment changed to the offered version", forged, "9.9.9",
                  "Den betrodde kommentaren i signaturen stemmer ikke"},
             Case{"no version", key.sign(archive, false, fields), "0.1.3",
                  "Signaturen til oppdateringen nevner ingen versjon, så den gjelder ikke 0.1.3"},
             Case{"a comment of words alone", key.sign(archive), "0.1.3",
                  "Signaturen til oppdateringen nevner ingen versjon, så den gjelder ikke 0.1.3"},
             Case{"a longer version", key.sign(archive, false, fields + "\tversion:0.1.3.1"), "0.1.3",
                  "Signaturen til oppdateringen gjelder versjon 0.1.3.1, ikke 0.1.3"},
             Case{"a blank before the version", key.sign(archive, false, fields + "\tversion: 0.1.3"),
                  "0.1.3", "Signaturen til oppdateringen gjelder versjon  0.1.3, ikke 0.1.3"},
             Case{"a field that only ends in version:",
                  key.sign(archive, false, fields + "\tfor-version:0.1.3"), "0.1.3",
                  "Signaturen til oppdateringen nevner ingen versjon, så den gjelder ikke 0.1.3"},
             Case{"two versions", key.sign(archive, false, fields + "\tversion:0.1.3\tversion:9.9.9"),
                  "0.1.3", "Signaturen til oppdateringen nevner mer enn én versjon"},
             Case{"the version first", key.sign(archive, false, "version:0.1.3\t" + fields), "0.1.3", ""},
             Case{"as scripts/make-update signs", key.sign_package(archive, "0.1.3"), "0.1.3", ""},
         }) {
        publish(c.offered, test::base64(c.minisig));
        Recorded recorded;
        const auto installed_update = install(offer(), recorded);
        if (c.refusal.empty()) {
            ASSERT_TRUE(installed_update) << c.what << ": " << installed_update.error();
            EXPECT_EQ(test::read_file(installed / "zorv-files"), "new program") << c.what;
            // After a successful case the installed folder is rebuilt with the old program, so the
            // next case starts from the same state.
            std::filesystem::remove_all(installed);
            make_portable_folder(installed, "old program");
            continue;
        }
        ASSERT_FALSE(installed_update) << c.what;
        EXPECT_EQ(installed_update.error(), c.refusal) << c.what;
        expect_nothing_installed(c.what);
    }
}

TEST_F(UpdaterTest, NeverInstallsAnOlderOrEqualVersionItIsHanded) {
    publish("0.1.3", test::base64(key.sign_package(archive, "0.1.3")));
    UpdateOffer update = offer();
    for (std::string_view version : {"0.1.2", "0.1.1"}) {
        // The offer is changed after the check, so the install step itself must compare versions;
        // 0.1.2 equals the running version and 0.1.1 is below it.
        update.manifest.version = parse_semver(version).value();
        update.manifest.version_text = version;
        Recorded recorded;
        const auto installed_update = install(update, recorded);
        ASSERT_FALSE(installed_update);
        // No callback at all: the refusal comes before any download starts.
        EXPECT_EQ(recorded.calls, std::vector<std::string>{});
        expect_nothing_installed(version);
    }
}

}  // namespace
}  // namespace zorv::updater
