// Page errors become error reports (the command telemetry_report), cut down and de-duplicated so that an
// error repeating in a loop costs one report every ten seconds, and a failing report never reports itself.
import { invoke } from './bridge.js';

export const REPEAT_WINDOW_MS = 10_000;
const MESSAGE_LIMIT = 2_000;
const STACK_LIMIT = 8_000;
const CONTEXT_LIMIT = 4_000;

// Any failure value as text: an error's message, a text as it is, anything else as JSON (or, when it
// cannot be written as JSON, its plain text conversion).
export function errorText(value) {
    if (value instanceof Error) return value.message;
    if (typeof value === 'string') return value;
    try {
        const json = JSON.stringify(value);
        return json === undefined ? String(value) : json;
    } catch {
        return String(value);
    }
}

// One page's reporter. `send` is the raw invoke, `now` the wall clock in ms and `route` the path of the
// page's address; tests pass their own.
/**
 * @param {{
 *     send?: typeof invoke, now?: () => number, route?: () => string | null, target?: EventTarget,
 * }} [seams]
 */
export function createErrorReporter({
    send = invoke,
    now = () => Date.now(),
    route = () => globalThis.location?.pathname ?? null,
    target = globalThis.window,
} = {}) {
    const lastSent = new Map();
    let installed = false;

    function recentlyReported(key) {
        const at = now();
        if (at - (lastSent.get(key) ?? 0) < REPEAT_WINDOW_MS) return true;
        lastSent.set(key, at);
        return false;
    }

    async function reportError(level, message, stack, context) {
        try {
            const text = (message == null ? '' : String(message)).slice(0, MESSAGE_LIMIT);
            if (text === '') return;
            if (recentlyReported(`${level}:${text}`)) return;
            const stackText = stack == null ? '' : String(stack);
            await send('telemetry_report', {
                level,
                message: text,
                stack: stackText === '' ? null : stackText.slice(0, STACK_LIMIT),
                context: context == null ? null : JSON.stringify(context).slice(0, CONTEXT_LIMIT),
                route: route(),
            });
        } catch {
            // A report that cannot be made or sent is dropped: reporting it would loop.
        }
    }

    function installErrorReporters() {
        if (installed) return;
        installed = true;
        target.addEventListener('error', (/** @type {ErrorEvent} */ event) => {
            reportError('error', event.message || 'window.onerror', event.error?.stack, {
                src: event.filename,
                line: event.lineno,
            });
        });
        target.addEventListener('unhandledrejection', (/** @type {PromiseRejectionEvent} */ event) => {
            const reason = event.reason;
            const own = reason?.message == null ? '' : String(reason.message);
            reportError('error', own !== '' ? own : String(reason), reason?.stack);
        });
    }

    return { recentlyReported, reportError, installErrorReporters };
}

// The reporter of this page.
export const { recentlyReported, reportError, installErrorReporters } = createErrorReporter();
