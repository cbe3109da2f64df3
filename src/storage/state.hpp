#pragma once

namespace zorv {

// The running mirror's rclone process, if any. One mirror runs at a time.
struct MirrorState {};

// The mounted drive and the running mount's rclone process, if any. One mount exists at a time.
struct MountState {};

}  // namespace zorv
