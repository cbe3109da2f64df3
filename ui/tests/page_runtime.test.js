import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRuntime } from './runtime.js';

let shell;
beforeAll(() => {
    shell = installRuntime('settings');
});
beforeEach(() => {
    shell.calls.length = 0;
    shell.native.answer = () => ({ ok: null });
    document.body.innerHTML = '';
});

describe('invoke', () => {
    it.each([
        [{ ok: 'pong fra karvelid 🌙' }, 'pong fra karvelid 🌙'],
        [{ ok: false }, false],
        [{ ok: 0 }, 0],
        [{ ok: null }, null],
        [{ ok: [{ is_dir: true }] }, [{ is_dir: true }]],
    ])('resolves %j with its value', async (reply, expected) => {
        shell.native.answer = () => reply;
        await expect(window.__ZORV__.invoke('ping')).resolves.toEqual(expected);
    });

    it('rejects with the failure value itself', async () => {
        shell.native.answer = () => ({ err: 'Command plugin:window|set_title not allowed by ACL' });
        await expect(window.__ZORV__.invoke('plugin:window|set_title', { title: 'x' })).rejects.toBe(
            'Command plugin:window|set_title not allowed by ACL',
        );
    });

    it('sends the name and the arguments as one JSON text', async () => {
        await window.__ZORV__.invoke('save_settings', { sourceDir: 'C:\\prosjekt', excludes: ['æ/**'] });
        expect(shell.calls).toEqual([
            { cmd: 'save_settings', args: { sourceDir: 'C:\\prosjekt', excludes: ['æ/**'] } },
        ]);
    });

    it('names the window the page is in and cannot be replaced by the page', () => {
        expect(window.__ZORV__.label).toBe('settings');
        expect(() => {
            'use strict';
            /** @type {any} */ (window).__ZORV__ = {};
        }).toThrow();
    });
});

describe('receive', () => {
    it('hands the payload to each named callback and skips unknown ones', () => {
        const first = vi.fn();
        const second = vi.fn();
        const a = window.__ZORV__.register(first);
        const b = window.__ZORV__.register(second);
        shell.push([a, 999, b], { event: 'mirror-log', payload: 'linje ✓' });
        expect(first).toHaveBeenCalledWith({ event: 'mirror-log', payload: 'linje ✓' });
        expect(second).toHaveBeenCalledTimes(1);
        window.__ZORV__.unregister(a);
        shell.push([a], null);
        expect(first).toHaveBeenCalledTimes(1);
    });

    it('goes on after a callback throws, leaving the error to the page', () => {
        vi.useFakeTimers();
        try {
            const after = vi.fn();
            const bad = window.__ZORV__.register(() => {
                throw new Error('handler broke');
            });
            const good = window.__ZORV__.register(after);
            shell.push([bad, good], 1);
            expect(after).toHaveBeenCalledWith(1);
            expect(() => vi.runAllTimers()).toThrow('handler broke');
        } finally {
            vi.useRealTimers();
        }
    });
});

describe('drag regions', () => {
    function page() {
        document.body.innerHTML = `
            <div class="titlebar" data-zorv-drag-region>
                <span id="title" data-zorv-drag-region>Zorv Files</span>
                <svg id="icon"></svg>
                <button id="button">x</button>
            </div>`;
        return (id) => document.getElementById(id) ?? document.querySelector(id);
    }
    const press = (el, init = {}) =>
        el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, ...init }));
    const move = (el, buttons = 1) =>
        el.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons }));
    const release = (el) => el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    const sent = () => shell.calls.map((call) => [call.cmd, call.args]);

    it('moves the window when a marked element is pressed and dragged', () => {
        const $ = page();
        press($('#title'));
        move($('#title'));
        move($('#title'));
        expect(sent()).toEqual([['plugin:window|start_dragging', { label: 'settings' }]]);
    });

    it('toggles maximised size on a double click, without moving the window', () => {
        const $ = page();
        press($('.titlebar'));
        release($('.titlebar'));
        press($('.titlebar'), { detail: 2 });
        move($('.titlebar'));
        expect(sent()).toEqual([['plugin:window|internal_toggle_maximize', { label: 'settings' }]]);
    });

    it.each([
        ['an unmarked child', '#icon', {}],
        ['a button inside the bar', '#button', {}],
        ['the secondary button', '#title', { button: 2 }],
    ])('leaves %s alone', (_, selector, init) => {
        const $ = page();
        press($(selector), init);
        move($(selector));
        press($(selector), { ...init, detail: 2 });
        expect(sent()).toEqual([]);
    });

    it('does not move the window after a plain click or when the button is no longer held', () => {
        const $ = page();
        press($('#title'));
        release($('#title'));
        move($('#title'));
        press($('#title'));
        move($('#title'), 0);
        expect(sent()).toEqual([]);
    });
});
