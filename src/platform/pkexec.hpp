#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// pkexec, which runs a program as the administrator once the desktop's polkit agent has asked the user and
// the user has agreed. Its exit status is the program's own, except for the two statuses pkexec keeps for
// itself.
namespace zorv::platform {

// At its fixed place: one found on the search path could be anybody's.
inline constexpr std::string_view PKEXEC = "/usr/bin/pkexec";

// The user dismissed the authentication dialog.
inline constexpr int PKEXEC_DISMISSED = 126;
// No authorisation: the user is not allowed, or none could be asked for (no polkit agent runs in the
// session, no polkit on the system bus), or pkexec itself failed. The user may never have seen a question.
inline constexpr int PKEXEC_NOT_AUTHORISED = 127;

// True when there is no pkexec at `pkexec` (PKEXEC, or a test's stand-in): polkit's pkexec is not installed.
// A start that failed so means what PKEXEC_NOT_AUTHORISED means: no authorisation can be had here, and the
// way round it is the same.
bool pkexec_missing(const std::filesystem::path& pkexec);

// What pkexec said of a refusal: the first line it wrote on standard error ("Error executing command as
// another user: No authentication agent found."), lossily decoded; empty when it said nothing.
std::string pkexec_refusal(std::string_view errors);

}  // namespace zorv::platform
