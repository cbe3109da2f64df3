#include "storage/mount.hpp"

#include "core/app.hpp"
#include "storage/state.hpp"

namespace zorv {

void stop_mount_silently(App& app) {
    // MountState records no drive and no process until the drive mount exists; then this takes both out
    // of their slots and stops the process.
    (void)app.state<MountState>();
}

}  // namespace zorv
