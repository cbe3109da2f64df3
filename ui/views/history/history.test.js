import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, failWith } from '../../tests/fake-native.js';
import { History, actionLabel, formatTime } from './history.svelte.js';

const row = (id, action, ok = true) => ({
    id,
    ts_ms: 1_717_236_000_000 + id,
    action,
    target: `fil-${id}.txt`,
    detail: '',
    ok,
});

afterEach(() => {
    vi.restoreAllMocks();
});

function view(answers) {
    const fake = createFakeNative(answers);
    const consoleError = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    return { history: new History(fake.native), fake, consoleError };
}

describe('loading', () => {
    it('takes the rows in the order given', async () => {
        const rows = [row(2, 'sync', false), row(1, 'opplasting')];
        const { history } = view({ get_activity: rows });
        await history.loadActivity();
        expect(history.activityRows).toEqual(rows);
    });

    it('keeps the rows shown and writes to the console when loading fails', async () => {
        const answers = { get_activity: [row(1, 'sletting')] };
        const { history, consoleError } = view(answers);
        await history.loadActivity();
        answers.get_activity = failWith('database is locked');
        await history.loadActivity();
        expect(history.activityRows).toEqual([row(1, 'sletting')]);
        expect(consoleError).toHaveBeenCalledWith(expect.any(String), 'database is locked');
    });
});

describe('clearing', () => {
    it('clears and loads again, with no question', async () => {
        const answers = { get_activity: [row(1, 'sync')], clear_activity: null };
        const { history, fake } = view(answers);
        await history.loadActivity();
        answers.get_activity = [];
        await history.clearHistory();
        expect(fake.names()).toEqual(['get_activity', 'clear_activity', 'get_activity']);
        expect(history.activityRows).toEqual([]);
    });

    it('hands a failure on and keeps the rows', async () => {
        const { history, fake } = view({
            get_activity: [row(1, 'sync')],
            clear_activity: failWith('database is locked'),
        });
        await history.loadActivity();
        await expect(history.clearHistory()).rejects.toBe('database is locked');
        expect(fake.names()).toEqual(['get_activity', 'clear_activity']);
        expect(history.activityRows).toHaveLength(1);
    });
});

describe('texts', () => {
    it.each([
        ['opplasting', 'Opplasting'],
        ['nedlasting', 'Nedlasting'],
        ['dra ut', 'Dra ut'],
        ['sletting', 'Sletting'],
        ['omdøping', 'Omdøping'],
        ['ny mappe', 'Ny mappe'],
        ['sync', 'Sync'],
        ['monter', 'monter'],
        ['avmonter', 'avmonter'],
        ['winfsp', 'winfsp'],
        ['Sync', 'Sync'],
        ['', ''],
    ])('action %j is labelled %j', (action, label) => {
        expect(actionLabel(action)).toBe(label);
    });

    it('writes the local day, month, hour and minute, with no year and no seconds', () => {
        const moment = new Date(2024, 2, 5, 7, 4, 59);
        const text = formatTime(moment.getTime());
        expect(text).toMatch(/07.04/);
        expect(text).toMatch(/\b0?5\b/);
        expect(text).toMatch(/\b0?3\b/);
        expect(text).not.toMatch(/2024|24|59/);
    });
});
