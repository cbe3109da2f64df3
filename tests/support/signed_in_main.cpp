// zorv-test-signed-in PROGRAM [ARGS...]
//
// Saves a signed-in session whose storage remote is $ZORV_TEST_BOX_REMOTE into the system's credential store,
// prints this process's id on a line of its own, then becomes PROGRAM: a zorv-invoke that finds itself signed
// in, whose process id the test knows. Run inside scripts/with-keyring, which gives it a keyring of its own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/clock.hpp"
#include "core/session.hpp"

int main(int argc, char** argv) {
    const char* remote = std::getenv("ZORV_TEST_BOX_REMOTE");
    if (argc < 2 || remote == nullptr) {
        std::fputs("usage: ZORV_TEST_BOX_REMOTE=REMOTE zorv-test-signed-in PROGRAM [ARGS...]\n", stderr);
        return 64;
    }
    zorv::StoredSession session;
    session.access_token = "access-test";
    session.refresh_token = "refresh-test";
    session.meta = {.access_exp_ms = zorv::now_ms() + 3'600'000,
                    .username = "kari",
                    .email = "kari@example.no",
                    .tier = "medlem",
                    .is_platform_owner = false,
                    .box_remote = remote};
    if (auto saved = zorv::save_session(session); !saved) {
        std::fprintf(stderr, "zorv-test-signed-in: save_session: %s\n", saved.error().c_str());
        return 125;
    }
    std::printf("%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    ::execv(argv[1], argv + 1);
    std::perror("zorv-test-signed-in: exec");
    return 127;
}
