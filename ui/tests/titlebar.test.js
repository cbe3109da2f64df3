import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import TitleBar from '../shared/TitleBar.svelte';
import { installRuntime } from './runtime.js';

let shell;
let component;
beforeAll(() => {
    shell = installRuntime('settings');
});
beforeEach(() => {
    shell.calls.length = 0;
});
afterEach(() => {
    if (component) unmount(component);
    component = undefined;
    document.body.innerHTML = '';
});

function render(props = {}) {
    component = mount(TitleBar, { target: document.body, props });
    flushSync();
    return (selector) => document.querySelector(selector);
}

describe('TitleBar', () => {
    it('draws the bar, the title area and three buttons with their classes, tooltips and drag marks', () => {
        const $ = render({ title: 'Zorv Files – Innstillinger' });
        const bar = $('.titlebar');
        const title = bar.querySelector('.tb-title');
        expect(bar.hasAttribute('data-zorv-drag-region')).toBe(true);
        expect(title.hasAttribute('data-zorv-drag-region')).toBe(true);
        expect(title.querySelector('span').hasAttribute('data-zorv-drag-region')).toBe(true);
        expect(title.querySelector('span').textContent).toBe('Zorv Files – Innstillinger');
        expect(title.querySelector('svg').hasAttribute('data-zorv-drag-region')).toBe(false);

        const controls = bar.querySelector('.tb-controls');
        expect(controls.hasAttribute('data-zorv-drag-region')).toBe(false);
        const buttons = [...controls.querySelectorAll('button')];
        expect(buttons.map((b) => [b.className, b.title, b.hasAttribute('data-zorv-drag-region')])).toEqual([
            ['tb-btn', 'Minimer', false],
            ['tb-btn', 'Maksimer', false],
            ['tb-btn tb-close', 'Lukk til systray', false],
        ]);
        expect(buttons.map((b) => b.querySelector('svg').getAttribute('width'))).toEqual(['15', '11', '15']);
        expect(title.querySelector('svg').getAttribute('width')).toBe('14');
    });

    it('shows "Zorv Files" when no title is given', () => {
        const $ = render();
        expect($('.tb-title span').textContent).toBe('Zorv Files');
    });

    it("asks the shell to minimise, toggle and close the page's own window", () => {
        const $ = render();
        for (const button of document.querySelectorAll('.tb-btn'))
            /** @type {HTMLElement} */ (button).click();
        expect(shell.calls).toEqual([
            { cmd: 'plugin:window|minimize', args: { label: 'settings' } },
            { cmd: 'plugin:window|toggle_maximize', args: { label: 'settings' } },
            { cmd: 'plugin:window|close', args: { label: 'settings' } },
        ]);
        expect($('.tb-close')).not.toBeNull();
    });
});
