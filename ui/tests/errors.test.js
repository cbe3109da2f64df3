import { describe, expect, it, vi } from 'vitest';
import { createCommandInvoker } from '../shared/commands.js';
import { createErrorReporter, errorText, REPEAT_WINDOW_MS } from '../shared/errors.js';

// A reporter on a hand-driven clock whose raw invoke records every call and can be made to fail.
/** @param {{ failing?: (cmd: string) => boolean }} [options] */
function harness({ failing = () => false } = {}) {
    let clock = 1_700_000_000_000;
    const calls = [];
    const send = vi.fn(async (cmd, args) => {
        calls.push({ cmd, args });
        if (failing(cmd)) throw 'nettverket er nede';
        return null;
    });
    const target = new EventTarget();
    const reporter = createErrorReporter({ send, now: () => clock, route: () => '/settings', target });
    const reports = () => calls.filter((call) => call.cmd === 'telemetry_report').map((call) => call.args);
    return { reporter, send, calls, reports, target, advance: (ms) => (clock += ms) };
}

describe('recentlyReported', () => {
    it('keeps a key quiet for 10,000 ms after it was last sent, counted from the send', () => {
        const { reporter, advance } = harness();
        const steps = [
            [0, false],
            [5_000, true],
            [4_999, true], // 9,999 ms after the send
            [1, false], // exactly 10,000 ms: sent again, and the window starts anew
            [9_999, true],
            [1, false],
        ];
        for (const [ms, expected] of steps) {
            advance(ms);
            expect(reporter.recentlyReported('error:x')).toBe(expected);
        }
        expect(REPEAT_WINDOW_MS).toBe(10_000);
    });

    it('keeps separate keys apart', () => {
        const { reporter } = harness();
        expect(reporter.recentlyReported('error:a')).toBe(false);
        expect(reporter.recentlyReported('error:b')).toBe(false);
        expect(reporter.recentlyReported('error:a')).toBe(true);
    });
});

describe('reportError', () => {
    it('sends the report with its fields cut to 2,000, 8,000 and 4,000 characters', async () => {
        const { reporter, reports } = harness();
        await reporter.reportError('error', 'm'.repeat(3_000), 's'.repeat(9_000), { big: 'c'.repeat(5_000) });
        const [report] = reports();
        expect(report.level).toBe('error');
        expect(report.message).toBe('m'.repeat(2_000));
        expect(report.stack).toBe('s'.repeat(8_000));
        expect(report.context).toBe(JSON.stringify({ big: 'c'.repeat(5_000) }).slice(0, 4_000));
        expect(report.context).toHaveLength(4_000);
        expect(report.route).toBe('/settings');
    });

    it('sends null for an absent or empty stack and an absent context', async () => {
        const { reporter, reports } = harness();
        await reporter.reportError('error', 'one');
        await reporter.reportError('error', 'two', '', undefined);
        expect(reports().map(({ stack, context }) => [stack, context])).toEqual([
            [null, null],
            [null, null],
        ]);
    });

    it('sends nothing for a null or empty message', async () => {
        const { reporter, calls } = harness();
        await reporter.reportError('error', null);
        await reporter.reportError('error', undefined);
        await reporter.reportError('error', '');
        expect(calls).toEqual([]);
    });

    it('counts messages that differ only after the 2,000th character as one', async () => {
        const { reporter, reports } = harness();
        const head = 'x'.repeat(2_000);
        await reporter.reportError('error', `${head}first`);
        await reporter.reportError('error', `${head}second`);
        expect(reports()).toHaveLength(1);
    });

    it('never fails: a failed send and a context that is not JSON are dropped', async () => {
        const { reporter, calls } = harness({ failing: () => true });
        await expect(reporter.reportError('error', 'boom')).resolves.toBeUndefined();
        const cyclic = {};
        cyclic.self = cyclic;
        await expect(reporter.reportError('error', 'cyclic', null, cyclic)).resolves.toBeUndefined();
        expect(calls).toHaveLength(1);
    });
});

describe('errorText', () => {
    const cyclic = { name: 'loop' };
    cyclic.self = cyclic;
    it.each([
        ['an error object gives its message', new Error('Ikke innlogget.'), 'Ikke innlogget.'],
        ['a text stays as it is', 'Ikke innlogget.', 'Ikke innlogget.'],
        ['a plain object becomes JSON', { a: 1 }, '{"a":1}'],
        ['a number becomes JSON', 42, '42'],
        ['null becomes JSON', null, 'null'],
        ['undefined has no JSON: its plain text', undefined, 'undefined'],
        ['a cyclic object: its plain text conversion', cyclic, '[object Object]'],
    ])('%s', (_, value, expected) => {
        expect(errorText(value)).toBe(expected);
    });
});

describe('invokeCommand', () => {
    /** @param {{ answer?: unknown, failure?: unknown, failing?: (cmd: string) => boolean }} [options] */
    function invoker({ answer, failure, failing } = {}) {
        const h = harness({ failing });
        const send = vi.fn(async (cmd, args) => {
            if (cmd === 'telemetry_report') return h.send(cmd, args);
            if (failure !== undefined) throw failure;
            return answer;
        });
        const invokeCommand = createCommandInvoker({ send, report: h.reporter.reportError });
        return { ...h, invokeCommand, commandSend: send };
    }

    it('resolves with the answer and reports nothing', async () => {
        const { invokeCommand, calls, commandSend } = invoker({ answer: [{ name: 'a' }] });
        await expect(invokeCommand('list_remote', { path: '' })).resolves.toEqual([{ name: 'a' }]);
        expect(commandSend).toHaveBeenCalledWith('list_remote', { path: '' });
        expect(calls).toEqual([]);
    });

    it('reports a failure and rejects with the same value', async () => {
        const { invokeCommand, reports } = invoker({ failure: 'Ikke innlogget.' });
        await expect(invokeCommand('list_remote', { path: '' })).rejects.toBe('Ikke innlogget.');
        expect(reports()).toEqual([
            {
                level: 'error',
                message: 'invoke list_remote: Ikke innlogget.',
                stack: null,
                context: '{"cmd":"list_remote"}',
                route: '/settings',
            },
        ]);
    });

    it('reports a failure with an empty text, since the message is not empty', async () => {
        const { invokeCommand, reports } = invoker({ failure: '' });
        await expect(invokeCommand('get_settings')).rejects.toBe('');
        expect(reports().map((r) => r.message)).toEqual(['invoke get_settings: ']);
    });

    it('reports three failures within the window once and a fourth after 10,000 ms again', async () => {
        const { invokeCommand, reports, advance } = invoker({ failure: 'Ikke innlogget.' });
        for (const ms of [0, 3_000, 3_000, 4_000]) {
            advance(ms);
            await expect(invokeCommand('list_remote', { path: '' })).rejects.toBe('Ikke innlogget.');
        }
        expect(reports()).toHaveLength(2);
    });

    it('does not report a failure of telemetry_report itself, and a failing report makes no second call', async () => {
        const h = harness({ failing: () => true });
        const invokeCommand = createCommandInvoker({ send: h.send, report: h.reporter.reportError });

        await expect(invokeCommand('telemetry_report', { level: 'error', message: 'x' })).rejects.toBe(
            'nettverket er nede',
        );
        expect(h.calls.map((c) => c.cmd)).toEqual(['telemetry_report']);

        await expect(invokeCommand('list_remote', { path: '' })).rejects.toBe('nettverket er nede');
        await new Promise((resolve) => setTimeout(resolve));
        expect(h.calls.map((c) => c.cmd)).toEqual(['telemetry_report', 'list_remote', 'telemetry_report']);
    });
});

describe('installErrorReporters', () => {
    function errorEvent(init) {
        return Object.assign(new Event('error'), {
            message: '',
            filename: '',
            lineno: 0,
            error: null,
            ...init,
        });
    }
    function rejection(reason) {
        return Object.assign(new Event('unhandledrejection'), { reason });
    }

    it('reports script errors with their place, and a missing message as "window.onerror"', () => {
        const { reporter, reports, target } = harness();
        reporter.installErrorReporters();
        const error = new Error('kaboom');
        target.dispatchEvent(
            errorEvent({ message: 'Uncaught kaboom', filename: 'zorv://localhost/x.js', lineno: 7, error }),
        );
        target.dispatchEvent(errorEvent({}));
        expect(reports()).toEqual([
            {
                level: 'error',
                message: 'Uncaught kaboom',
                stack: error.stack,
                context: '{"src":"zorv://localhost/x.js","line":7}',
                route: '/settings',
            },
            {
                level: 'error',
                message: 'window.onerror',
                stack: null,
                context: '{"src":"","line":0}',
                route: '/settings',
            },
        ]);
    });

    it('reports unhandled rejections by their message or their text, without context', () => {
        const { reporter, reports, target } = harness();
        reporter.installErrorReporters();
        const error = new Error('brutt');
        target.dispatchEvent(rejection('Ikke innlogget.'));
        target.dispatchEvent(rejection(error));
        target.dispatchEvent(rejection({ message: '' }));
        expect(reports().map(({ message, stack, context }) => [message, stack, context])).toEqual([
            ['Ikke innlogget.', null, null],
            ['brutt', error.stack, null],
            ['[object Object]', null, null],
        ]);
    });

    it('installs its hooks once however often it is called', () => {
        const { reporter, reports, target } = harness();
        reporter.installErrorReporters();
        reporter.installErrorReporters();
        target.dispatchEvent(rejection('én gang'));
        expect(reports()).toHaveLength(1);
    });
});
