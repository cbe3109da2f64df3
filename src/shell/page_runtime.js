// The shell's runtime in every page of the program. The shell injects this function, called with the
// window's label, before any page script runs. It gives the page window.__ZORV__: the call bridge to native
// code, the registry of callbacks that native pushes reach (events, channels), and the shell's handling of
// window drag regions. ui/shared/bridge.js is the pages' way to it.
(function installZorvRuntime(label) {
    'use strict';

    const handler = window.webkit.messageHandlers.zorv;
    const callbacks = new Map();
    let nextCallback = 1;

    // Every call is answered exactly once, with the JSON text of { ok: value } or { err: failure }.
    async function invoke(cmd, args = {}) {
        const answer = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        return answer.ok;
    }

    function register(callback) {
        const id = nextCallback++;
        callbacks.set(id, callback);
        return id;
    }

    function unregister(id) {
        callbacks.delete(id);
    }

    // Pushes from native code, in the order they were sent: each hands its payload to every registered
    // callback it names. A callback that throws is left to the page's own error hooks, as if it had run by
    // itself.
    function receive(text) {
        for (const { ids, payload } of JSON.parse(text)) {
            for (const id of ids) {
                const callback = callbacks.get(id);
                if (!callback) continue;
                try {
                    const result = callback(payload);
                    if (result && typeof result.catch === 'function') result.catch(rethrowLater);
                } catch (error) {
                    rethrowLater(error);
                }
            }
        }
    }

    function rethrowLater(error) {
        setTimeout(() => {
            throw error;
        });
    }

    // An element marked as a drag region moves the window when it is pressed and dragged with the primary
    // button, and toggles maximised size on a double click. The mark acts on the element pressed only, so
    // buttons and icons inside a marked element keep their clicks. Dragging starts on the first movement,
    // not on the press, so that a double click reaches the page before the window system takes the pointer.
    const DRAG_MARK = 'data-zorv-drag-region';
    let pressedOnMark = false;

    function onMark(event) {
        return event.button === 0 && event.target instanceof Element && event.target.hasAttribute(DRAG_MARK);
    }

    function windowRequest(operation) {
        invoke(`plugin:window|${operation}`, { label }).catch(() => {
            // The pointer may already be released or the window gone: nothing to tell the user.
        });
    }

    document.addEventListener('mousedown', (event) => {
        pressedOnMark = false;
        if (!onMark(event)) return;
        if (event.detail === 2) {
            windowRequest('internal_toggle_maximize');
            return;
        }
        pressedOnMark = true;
    });
    document.addEventListener('mousemove', (event) => {
        if (!pressedOnMark) return;
        pressedOnMark = false;
        if (event.buttons & 1) windowRequest('start_dragging');
    });
    document.addEventListener('mouseup', () => {
        pressedOnMark = false;
    });

    Object.defineProperty(window, '__ZORV__', {
        value: Object.freeze({ label, invoke, register, unregister, receive }),
        enumerable: false,
        configurable: false,
        writable: false,
    });
})
