// The one module through which the pages reach the native side: the program's commands, the shell's
// "plugin:" commands, events, progress channels and the page's own window. The shell defines
// window.__ZORV__ before any page script runs; see the shell's page runtime.

function runtime() {
    const native = globalThis.window?.__ZORV__;
    if (!native) throw new Error('Zorv Files-skallet er ikke tilgjengelig');
    return native;
}

// Calls a command by name. Resolves with its answer; rejects with its failure value unchanged (a plain
// text for the program's own commands and for refusals).
export function invoke(cmd, args = {}) {
    return runtime().invoke(cmd, args);
}

// The label of the window that shows this page ("main" or "settings").
export function currentWindowLabel() {
    return runtime().label;
}

// A stream of messages from one native call to this page, such as download progress. Pass it among the
// arguments of the call; each message reaches `onmessage` in the order it was sent.
export class Channel {
    #id;
    /** @type {(message: any) => void} */
    onmessage = () => {};

    constructor(onmessage) {
        if (onmessage) this.onmessage = onmessage;
        this.#id = runtime().register((message) => this.onmessage(message));
    }

    get id() {
        return this.#id;
    }

    toJSON() {
        return { __zorvChannel: this.#id };
    }
}

// Subscribes to an event from any window or from the native side. Resolves with the function that ends
// the subscription. The handler receives { event, payload }.
export async function listen(event, handler) {
    const native = runtime();
    const id = native.register(handler);
    try {
        await native.invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
        native.unregister(id);
        throw error;
    }
    return async () => {
        native.unregister(id);
        await native.invoke('plugin:event|unlisten', { event, eventId: id });
    };
}

// Sends an event to the listeners of every window.
export function emit(event, payload = null) {
    return invoke('plugin:event|emit', { event, payload });
}

// Sends an event to the listeners of one window, named by its label.
export function emitTo(target, event, payload = null) {
    return invoke('plugin:event|emit_to', { target, event, payload });
}

// The shell's names for the file-drop events of a window.
export const DRAG_EVENTS = {
    enter: 'zorv://drag-enter',
    over: 'zorv://drag-over',
    drop: 'zorv://drag-drop',
    leave: 'zorv://drag-leave',
};

// Subscribes to the file-drop events of this page's window. The handler receives
// { type: "enter" | "over" | "drop" | "leave", paths, position }; paths are local paths (enter and drop),
// position is { x, y } in the window's logical pixels. Resolves with the function that ends all four.
export async function onDragDropEvent(handler) {
    const unlisteners = await Promise.all(
        Object.entries(DRAG_EVENTS).map(([type, event]) =>
            listen(event, ({ payload }) => handler({ type, paths: [], position: null, ...payload })),
        ),
    );
    return async () => {
        await Promise.all(unlisteners.map((unlisten) => unlisten()));
    };
}
