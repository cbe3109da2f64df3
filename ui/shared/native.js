// The native calls of the main page, in one object: the page's state modules take it as a parameter, so that
// tests hand them a recorded fake instead.
import { Channel, invoke, listen, onDragDropEvent } from './bridge.js';
import { invokeCommand } from './commands.js';
import { confirmDialog } from './dialog.js';
import { installErrorReporters } from './errors.js';

export const native = {
    // The program's commands: failures are reported, then handed on.
    invokeCommand,
    // The shell's plugins ("plugin:" commands), unreported.
    invoke,
    listen,
    onDragDropEvent,
    confirmDialog,
    installErrorReporters,
    // A progress channel for a plugin call; `onmessage` receives each message.
    channel: (onmessage) => new Channel(onmessage),
};
