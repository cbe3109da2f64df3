// A recorded fake of the main page's native calls (the object shared/native.js gives the page). Every call is
// recorded in order as { cmd, args }; event subscriptions as { cmd: 'listen', args: { event } } and the
// file-drop subscription as { cmd: 'onDragDropEvent' }. What a call answers comes from `answers`:
//
//   answers[cmd] = value               resolves with the value
//   answers[cmd] = failWith(text)      rejects with the text
//   answers[cmd] = (args) => ...       its result (a value, a promise, or failWith(...))
//   hold(cmd)                          every call stays open until the test settles it
//
// A call without an answer rejects with "unscripted call", so a test sees every call it did not expect.
import { confirmDialog } from '$shared/dialog.js';

const FAILURE = Symbol('failure');

export function failWith(value) {
    return { [FAILURE]: value };
}

// A promise the test settles by hand: { promise, resolve, reject }.
export function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

export function createFakeNative(answers = {}) {
    const calls = [];
    const handlers = new Map();
    let dropHandler = null;
    const channels = [];

    async function answer(cmd, args) {
        calls.push({ cmd, args });
        if (!(cmd in answers)) throw `unscripted call ${cmd}`;
        let given = answers[cmd];
        if (typeof given === 'function') given = await given(args);
        if (given && typeof given === 'object' && FAILURE in given) throw given[FAILURE];
        return given;
    }

    const native = {
        invokeCommand: (cmd, args = {}) => answer(cmd, args),
        invoke: (cmd, args = {}) => answer(cmd, args),
        confirmDialog: (message, options) => confirmDialog(message, options, native.invoke),
        installErrorReporters: () => {
            calls.push({ cmd: 'installErrorReporters', args: {} });
        },
        listen: async (event, handler) => {
            calls.push({ cmd: 'listen', args: { event } });
            handlers.set(event, handler);
            return async () => {
                calls.push({ cmd: 'unlisten', args: { event } });
                handlers.delete(event);
            };
        },
        onDragDropEvent: async (handler) => {
            calls.push({ cmd: 'onDragDropEvent', args: {} });
            dropHandler = handler;
            return async () => {
                calls.push({ cmd: 'unlisten', args: { event: 'drag-drop' } });
                dropHandler = null;
            };
        },
        channel: (onmessage) => {
            const channel = { onmessage, toJSON: () => ({ channel: channels.length }) };
            channels.push(channel);
            return channel;
        },
    };

    return {
        native,
        calls,
        answers,
        channels,
        // The names of the calls so far, in order.
        names: () => calls.map((call) => call.cmd),
        // Calls of one name, as their argument objects.
        argsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
        // Holds every later call of `cmd` open until the test settles it. Returns the open calls, oldest first,
        // each { args, resolve, reject }; a call leaves the list when it is settled.
        hold: (cmd) => {
            const open = [];
            answers[cmd] = (args) => {
                const { promise, resolve, reject } = deferred();
                const call = { args };
                const settleWith = (how) => (value) => {
                    open.splice(open.indexOf(call), 1);
                    how(value);
                };
                call.resolve = settleWith(resolve);
                call.reject = settleWith(reject);
                open.push(call);
                return promise;
            };
            return open;
        },
        // An application event as the shell delivers it.
        emit: (event, payload = null) => handlers.get(event)?.({ event, payload }),
        drop: (event) => dropHandler?.({ paths: [], position: null, ...event }),
        reset: () => {
            calls.length = 0;
        },
    };
}

// Lets every promise that is ready run: answers of fake calls settle within a few turns.
export async function settle() {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
}
