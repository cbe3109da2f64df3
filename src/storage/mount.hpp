#pragma once

namespace zorv {

class App;

// Ends the drive mount without a history row or a message: the recorded drive is cleared and a running
// mount process is stopped, every failure ignored. Used by the tray's quit and the mount's time-out.
void stop_mount_silently(App& app);

}  // namespace zorv
