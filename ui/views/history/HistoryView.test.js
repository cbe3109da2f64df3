import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { MainPage } from '../../main/page.svelte.js';
import { createFakeNative, settle } from '../../tests/fake-native.js';
import HistoryView from './HistoryView.svelte';
import { formatTime } from './history.svelte.js';

const ROWS = [
    {
        id: 3,
        ts_ms: 1_717_236_000_000,
        action: 'sync',
        target: 'prosjekt',
        detail: '12 filer · ekte · 34s',
        ok: true,
    },
    { id: 2, ts_ms: 1_717_230_000_000, action: 'monter', target: 'L:', detail: '', ok: false },
    {
        id: 1,
        ts_ms: 1_717_220_000_000,
        action: 'opplasting',
        target: '<b>a</b>.txt',
        detail: 'til Bilder',
        ok: true,
    },
];

let component;

async function render(rows) {
    const fake = createFakeNative({ get_activity: rows, clear_activity: null });
    const page = new MainPage(fake.native);
    await page.history.loadActivity();
    component = mount(HistoryView, { target: document.body, props: { page } });
    flushSync();
    return { fake, history: page.history };
}

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const text = (element) => element?.textContent.replace(/\s+/g, ' ').trim();
const classes = (element) => [...element.classList].filter((name) => !name.startsWith('svelte-'));

afterEach(() => {
    unmount(component);
    document.body.innerHTML = '';
});

describe('HistoryView', () => {
    it('draws one row per activity row, in the order given, with badge, target and status', async () => {
        await render(ROWS);
        expect([text($('.card-head h2')), text($('.card-head .link'))]).toEqual(['Historikk', 'Tøm']);
        expect($$('thead th').map(text)).toEqual(['Tid', 'Handling', 'Mål', 'Detalj', 'Status']);
        const rows = $$('tbody tr').map((tr) => [...tr.cells]);
        expect(rows.map((cells) => cells.map(text))).toEqual([
            [formatTime(ROWS[0].ts_ms), 'Sync', 'prosjekt', '12 filer · ekte · 34s', 'ok'],
            [formatTime(ROWS[1].ts_ms), 'monter', 'L:', '', 'feil'],
            [formatTime(ROWS[2].ts_ms), 'Opplasting', '<b>a</b>.txt', 'til Bilder', 'ok'],
        ]);
        const [first, second, third] = rows;
        expect([
            classes(first[1].firstElementChild),
            classes(first[2]),
            first[2].title,
            classes(first[3]),
        ]).toEqual([['badge'], ['mono'], 'prosjekt', ['muted']]);
        const status = (cell) => [
            classes(cell.firstElementChild),
            cell.querySelector('svg').getAttribute('width'),
        ];
        expect([status(first[4]), status(second[4])]).toEqual([
            [['status', 'ok'], '14'],
            [['status', 'err'], '14'],
        ]);
        expect(third[2].querySelector('b')).toBeNull();
    });

    it('shows its line and no "Tøm" when there is nothing, and gives way to it after "Tøm"', async () => {
        const { fake } = await render(ROWS);
        fake.answers.get_activity = [];
        $('.card-head .link').click();
        await settle();
        flushSync();
        expect(fake.names()).toEqual(['get_activity', 'clear_activity', 'get_activity']);
        expect([$('table'), $('.card-head .link'), text($('p.muted'))]).toEqual([
            null,
            null,
            'Ingen aktivitet logget ennå.',
        ]);
    });
});
