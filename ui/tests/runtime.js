// Installs the shell's page runtime into the test's window, with a fake native side: `answer` decides the
// reply to each call ({ ok } or { err }, sent as JSON text as the shell sends it), and every call is recorded as
// { cmd, args }.
import { readFileSync } from 'node:fs';
import path from 'node:path';

const source = readFileSync(path.resolve(__dirname, '../../src/shell/page_runtime.js'), 'utf8');

/**
 * @param {string} label
 * @param {(call: { cmd: string, args: object }) => object} [answer]
 */
export function installRuntime(label, answer = () => ({ ok: null })) {
    const calls = [];
    const native = { answer };
    window.webkit = {
        messageHandlers: {
            zorv: {
                postMessage: async (text) => {
                    const call = JSON.parse(text);
                    calls.push(call);
                    return JSON.stringify(native.answer(call));
                },
            },
        },
    };
    (0, eval)(source)(label);
    return {
        calls,
        native,
        push: (ids, payload) => window.__ZORV__.receive(JSON.stringify([{ ids, payload }])),
    };
}
