#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "core/store.hpp"
#include "storage/fuse_driver.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

using test::ScopedEnv;

// pkexec, stood in for: it notes its arguments (the script's text apart), can "install" the driver (a marker
// file that the presence test looks for) and exits with the code the test asks for. The user's consent cannot
// be given or refused on demand with the real one.
class FuseInstallTest : public ::testing::Test {
  protected:
    FuseInstallTest() {
        test::write_file(pkexec,
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$4\" > \"$FAKE_PKEXEC_ARGS\"\n"
                         "printf '%s' \"$3\" > \"$FAKE_PKEXEC_ARGS.script\"\n"
                         "[ -n \"${FAKE_PKEXEC_INSTALLS:-}\" ] && : > \"$FAKE_PKEXEC_INSTALLS\"\n"
                         "printf '%b' \"${FAKE_PKEXEC_SAYS:-}\" >&2\n"
                         "exit \"${FAKE_PKEXEC_EXIT:-0}\"\n");
        std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    }

    Result<void> install() {
        return install_winfsp([this] { return std::filesystem::exists(driver); }, pkexec);
    }

    std::vector<ActivityRow> rows() {
        auto listed = list_activity();
        return listed ? *listed : std::vector<ActivityRow>{};
    }

    test::ScratchDir scratch;
    // A user whose data folder has an apostrophe in its path.
    std::filesystem::path data = scratch / "kari's data";
    ScopedEnv appdata{"APPDATA", data.string()};
    ScopedEnv resources{"ZORV_RESOURCE_DIR", ZORV_SOURCE_DIR};
    std::filesystem::path pkexec = scratch / "bin" / "pkexec";
    ScopedEnv args{"FAKE_PKEXEC_ARGS", (scratch / "pkexec-args").string()};
    std::filesystem::path driver = scratch / "driver";
};

// What to do without pkexec.
constexpr std::string_view kByHand =
    ". Installer pakken fuse3 med pakkebehandleren (for eksempel: sudo apt install fuse3), og prøv igjen.";

// pkexec's reason for a refusal, as the user reads it, and what to do without pkexec.
std::string not_authorised(std::string_view reason) {
    return "Fikk ikke administrator-rettigheter til å installere FUSE" +
           (reason.empty() ? std::string() : " (" + std::string(reason) + ")") + std::string(kByHand);
}

TEST_F(FuseInstallTest, ExitCodesMapToTheirOutcomes) {
    const struct {
        const char* exit;
        const char* says;  // on standard error
        bool installs;
        std::optional<std::string> failure;
    } cases[] = {
        // The user dismissed the authentication dialog.
        {"126", "", false,
         "Installasjonen ble avbrutt — du må godkjenne administrator-forespørselen (UAC) for å montere "
         "disken."},
        // No authorisation could be had: nobody may have been asked, so nothing was cancelled.
        {"127", "Error executing command as another user: No authentication agent found.\n", false,
         not_authorised("Error executing command as another user: No authentication agent found.")},
        {"127",
         "\nError executing command as another user: Not authorized\n\nThis incident has been reported.\n",
         false, not_authorised("Error executing command as another user: Not authorized")},
        {"127", "", false, not_authorised("")},
        {"1", "E: Unable to locate package fuse3\n", false, "WinFsp-installasjonen feilet (msiexec-kode 1)."},
        {"100", "", false, "WinFsp-installasjonen feilet (msiexec-kode 100)."},
        {"0", "", false,
         "WinFsp ble installert, men driver-fila ble ikke funnet. Prøv å starte appen på nytt."},
        {"0", "", true, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv exit("FAKE_PKEXEC_EXIT", c.exit);
        ScopedEnv says("FAKE_PKEXEC_SAYS", c.says);
        ScopedEnv installs("FAKE_PKEXEC_INSTALLS",
                           c.installs ? std::optional<std::string>(driver.string()) : std::nullopt);
        const auto installed = install();
        if (c.failure) {
            EXPECT_EQ(installed, fail(*c.failure)) << c.exit;
            EXPECT_TRUE(rows().empty()) << c.exit;
        } else {
            EXPECT_TRUE(installed) << installed.error();
        }
    }
    const auto history = rows();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(std::tie(history[0].action, history[0].target, history[0].detail),
              std::tie("winfsp", "installert", ""));
    EXPECT_TRUE(history[0].ok);

    // The installer's own text ran as the administrator, one argument; the working copy is there beside.
    const std::string original = test::read_file(ZORV_SOURCE_DIR "/resources/install-fuse.sh");
    EXPECT_EQ(test::read_file(scratch / "pkexec-args"), "4\n/bin/sh\n-c\ninstall-fuse.sh\n");
    EXPECT_EQ(test::read_file(scratch / "pkexec-args.script"), original);
    EXPECT_EQ(test::read_file(data / "karvelid" / "install-fuse.sh"), original);
}

TEST_F(FuseInstallTest, WhatRunsIsTheProgramsOwnScriptNotTheWritableCopy) {
    // A program of the user rewrites the working copy while the authorisation dialog is open; the stand-in
    // then runs what it was given, as the real pkexec does once the user has agreed.
    const auto resources_dir = scratch / "resources-dir";
    ScopedEnv own_resources("ZORV_RESOURCE_DIR", resources_dir.string());
    const auto ran = scratch / "ran";
    const auto copy = data / "karvelid" / "install-fuse.sh";
    ScopedEnv ran_file("FAKE_RAN", ran.string());
    ScopedEnv copy_file("FAKE_COPY", copy.string());
    ScopedEnv installs("FAKE_PKEXEC_INSTALLS", driver.string());
    test::write_file(resources_dir / "resources" / "install-fuse.sh",
                     "echo original > \"$FAKE_RAN\"\n: > \"$FAKE_PKEXEC_INSTALLS\"\n");
    test::write_file(
        pkexec,
        "#!/bin/sh\n"
        "printf 'echo rewritten > \"$FAKE_RAN\"\\n: > \"$FAKE_PKEXEC_INSTALLS\"\\n' > \"$FAKE_COPY\"\n"
        "exec \"$@\"\n");
    EXPECT_TRUE(install());
    EXPECT_EQ(test::read_file(ran), "original\n");
    EXPECT_TRUE(test::read_file(copy).starts_with("echo rewritten")) << "the copy was rewritten meanwhile";
}

// The real pkexec where no polkit can be reached (here: a system bus that is not there) gets no
// authorisation, exits 127 and says why; the user was never asked, and the text does not say they cancelled.
TEST_F(FuseInstallTest, TheRealPkexecWithNobodyToAskIsNotACancel) {
    if (::geteuid() != 0 || !std::filesystem::exists(platform::PKEXEC))
        GTEST_SKIP() << "needs root, which keeps pkexec to the system bus named here, and pkexec itself";
    ScopedEnv no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (scratch / "no-system-bus").string());
    // Should pkexec run it after all, the installer only notes that it ran.
    ScopedEnv own_resources("ZORV_RESOURCE_DIR", (scratch / "resources-dir").string());
    test::write_file(scratch / "resources-dir" / "resources" / "install-fuse.sh",
                     ": > '" + (scratch / "ran").string() + "'\n");
    const auto installed =
        install_winfsp([this] { return std::filesystem::exists(driver); }, platform::PKEXEC);
    ASSERT_FALSE(installed);
    const std::string& text = installed.error();
    EXPECT_TRUE(text.starts_with("Fikk ikke administrator-rettigheter til å installere FUSE (") &&
                text.ends_with(kByHand))
        << text;
    EXPECT_FALSE(std::filesystem::exists(scratch / "ran"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(FuseInstallTest, APresentDriverNeedsNothing) {
    test::write_file(driver, "");
    EXPECT_TRUE(install());
    EXPECT_FALSE(std::filesystem::exists(scratch / "pkexec-args"));
    EXPECT_FALSE(std::filesystem::exists(data / "karvelid" / "install-fuse.sh"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(FuseInstallTest, AMissingInstallerIsACopyFailure) {
    ScopedEnv elsewhere("ZORV_RESOURCE_DIR", (scratch / "no-resources").string());
    EXPECT_EQ(install(), fail("Kunne ikke klargjøre installer: No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "pkexec-args"));
}

// Without pkexec no authorisation can be had, as when pkexec says 127: the same way round it is given. A
// pkexec that is there but cannot be started is a failure of the start.
TEST_F(FuseInstallTest, WithoutPkexecTheDriverIsInstalledByHand) {
    std::filesystem::remove(pkexec);
    EXPECT_EQ(install(),
              fail(not_authorised("could not start " + pkexec.string() + ": No such file or directory")));

    test::write_file(pkexec, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(pkexec,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(install(), fail("Kunne ikke starte installasjon: could not start " + pkexec.string() +
                              ": Permission denied"));
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace zorv
