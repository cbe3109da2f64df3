import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { MainPage } from '../../main/page.svelte.js';
import { createFakeNative, settle } from '../../tests/fake-native.js';
import MirrorView from './MirrorView.svelte';

const INTRO =
    'Speiler den valgte mappa til boksen med ignorer-reglene (sett dem i ⚙️ Innstillinger). Dry-run rører ' +
    'ingenting; ekte speiling laster opp og sletter for å matche.';

let component;

// The view on a page of its own, with the source folder `folder` loaded; runs stay open.
async function render(folder) {
    const fake = createFakeNative({ get_settings: { source_dir: folder, excludes: [] }, stop_mirror: null });
    const runs = fake.hold('run_mirror');
    const page = new MainPage(fake.native);
    await page.mirror.loadSourceFolder();
    component = mount(MirrorView, { target: document.body, props: { page } });
    flushSync();
    return { fake, runs, mirror: page.mirror };
}

// Lets the page's answers and animation frames run.
async function drawn() {
    await settle();
    flushSync();
    await new Promise((resolve) => requestAnimationFrame(resolve));
}

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const text = (element) => element?.textContent.replace(/\s+/g, ' ').trim();
const classes = (element) => [...element.classList].filter((name) => !name.startsWith('svelte-'));
const buttons = () => $$('.buttons button').map((button) => [text(button), classes(button), button.disabled]);

afterEach(() => {
    unmount(component);
    document.body.innerHTML = '';
});

describe('MirrorView', () => {
    it('draws the heading, the intro with its two bold words, the source line and the idle buttons', async () => {
        await render('/home/kari/prosjekt');
        expect([...$('section.card').children].map((child) => child.tagName.toLowerCase())).toEqual([
            'h2',
            'p',
            'div',
            'div',
        ]);
        expect(text($('h2'))).toBe('Speil nå');
        expect([classes($('p')), text($('p')), $$('p b').map(text)]).toEqual([
            ['muted', 'intro'],
            INTRO,
            ['Dry-run', 'ekte speiling'],
        ]);
        const icon = $('.srcline svg');
        expect([
            icon.getAttribute('width'),
            classes(icon).includes('ic-folder'),
            text($('.srcline .mono')),
        ]).toEqual(['15', true, '/home/kari/prosjekt']);
        expect(buttons()).toEqual([
            ['Test (dry-run)', ['btn'], false],
            ['Ekte speiling', ['btn', 'danger'], false],
        ]);
        expect($('pre.log')).toBeNull();
    });

    it('says so when no folder is chosen', async () => {
        await render('');
        expect(text($('.srcline .mono'))).toBe('(ingen mappe valgt)');
    });

    it('goes through running and stopping back to idle, with the log below', async () => {
        const { fake, mirror } = await render('/home/kari/prosjekt');
        $$('.buttons button')[1].click();
        flushSync();
        expect(fake.argsOf('run_mirror')).toEqual([{ dryRun: false }]);
        expect(buttons()).toEqual([
            ['Kjører …', ['btn'], true],
            ['Ekte speiling', ['btn', 'danger'], true],
            ['Stopp', ['btn', 'stop'], false],
        ]);
        expect($('.stop svg').getAttribute('width')).toBe('15');

        mirror.onMirrorLog('▶ SPEILING: /home/kari/prosjekt → Sync/PC/prosjekt');
        $('.stop').click();
        await drawn();
        expect(buttons().at(-1)).toEqual(['Stopper …', ['btn', 'stop'], true]);
        expect($('pre.log').textContent).toBe(
            '▶ SPEILING: /home/kari/prosjekt → Sync/PC/prosjekt\n⏹ Stopper speiling …',
        );

        mirror.onMirrorDone(143);
        await drawn();
        expect(buttons()).toEqual([
            ['Test (dry-run)', ['btn'], false],
            ['Ekte speiling', ['btn', 'danger'], false],
        ]);
        expect($('pre.log').textContent.split('\n').at(-1)).toBe('⚠️ Avsluttet med kode 143.');
    });

    it('keeps the log across being shown again, and empties it for a new run', async () => {
        const { mirror } = await render('/home/kari/prosjekt');
        mirror.startMirrorRun(true);
        for (let i = 0; i < 500; i++) mirror.onMirrorLog(`linje ${i}`);
        mirror.onMirrorDone(0);
        await drawn();
        unmount(component);
        component = mount(MirrorView, { target: document.body, props: { page: { mirror } } });
        flushSync();
        const lines = $('pre.log').textContent.split('\n');
        expect([lines.length, lines[0], lines.at(-1)]).toEqual([501, 'linje 0', '✅ Ferdig (ingen feil).']);

        $('.buttons button').click();
        await drawn();
        expect($('pre.log')).toBeNull();
        mirror.onMirrorLog('ny');
        await drawn();
        expect($('pre.log').textContent).toBe('ny');
    });
});
