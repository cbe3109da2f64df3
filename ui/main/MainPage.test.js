import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { $, $$, classes, mountInBody, text as textOf, unmountAll } from '../tests/dom.js';
import { installRuntime } from '../tests/runtime.js';
import { createFakeNative, deferred, failWith, settle } from '../tests/fake-native.js';
import MainPage from './MainPage.svelte';

const USER = { username: 'kari', email: null, tier: 'pluss', is_platform_owner: false };

function answers(overrides = {}) {
    return {
        'plugin:updater|check': null,
        load_session: USER,
        list_remote: [],
        get_settings: { source_dir: '', excludes: [] },
        get_activity: [],
        get_disk_usage: -1,
        refresh_disk_usage: 2048,
        mount_status: null,
        get_mount_prefs: { auto_mount: false, drive: 'L' },
        ...overrides,
    };
}

// The title bar reaches the shell's runtime for its window label.
installRuntime('main');

async function render(given) {
    const fake = createFakeNative(given);
    mountInBody(MainPage, { native: fake.native });
    flushSync();
    await settle();
    flushSync();
    return fake;
}

const text = (selector) => textOf($(selector));

beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
    unmountAll();
    vi.restoreAllMocks();
});

describe('MainPage', () => {
    it('shows the splash until the session load answers, then the login card', async () => {
        const session = deferred();
        await render(answers({ load_session: () => session.promise }));
        expect(text('.splash')).toBe('Zorv Files');
        expect($('.splash svg').getAttribute('width')).toBe('28');
        expect(text('.titlebar .tb-title span')).toBe('Zorv Files');

        session.resolve(null);
        await settle();
        flushSync();
        expect($('.splash')).toBeNull();
        const card = $('.login-wrap .login-card');
        expect([...card.children].map((child) => classes(child)[0] || child.tagName)).toEqual([
            'login-logo',
            'H1',
            'sub',
            'login-input',
            'login-input',
            'login-btn',
            'login-foot',
        ]);
        expect($('.login-logo svg').getAttribute('width')).toBe('42');
        expect([text('h1'), text('.sub'), text('.login-btn'), text('.login-foot')]).toEqual([
            'Zorv Files',
            'Logg inn med Zorv-kontoen din',
            'Logg inn',
            'Din egen private sky 🌙',
        ]);
        expect(
            $$('.login-input').map((input) => [input.type, input.placeholder, input.autocomplete]),
        ).toEqual([
            ['text', 'E-post eller brukernavn', 'username'],
            ['password', 'Passord', 'current-password'],
        ]);
    });

    it('signs in with what was typed, shows a failure as text, and reads "Logger inn …" meanwhile', async () => {
        const login = deferred();
        const fake = await render(answers({ load_session: null, zorv_login: () => login.promise }));
        const [identifier, password] = $$('.login-input');
        identifier.value = 'kari';
        identifier.dispatchEvent(new Event('input', { bubbles: true }));
        password.value = 'feil';
        password.dispatchEvent(new Event('input', { bubbles: true }));
        $('.login-card').requestSubmit();
        flushSync();
        expect([text('.login-btn'), $('.login-btn').disabled]).toEqual(['Logger inn …', true]);
        expect(fake.argsOf('zorv_login')).toEqual([{ identifier: 'kari', password: 'feil' }]);

        login.resolve(failWith('<b>Feil</b> e-post/brukernavn eller passord.'));
        await settle();
        flushSync();
        expect(text('.login-err')).toBe('<b>Feil</b> e-post/brukernavn eller passord.');
        expect($('.login-err b')).toBeNull();
        expect([identifier.value, password.value, text('.login-btn')]).toEqual(['kari', 'feil', 'Logg inn']);
        expect(classes($('.login-card').children[3]).join(' ')).toBe('login-err');
    });

    it('draws the shell: brand, tabs, settings button, user box with badge and storage line', async () => {
        const refresh = deferred();
        await render(answers({ refresh_disk_usage: () => refresh.promise }));
        const sidebar = $('.shell .sidebar');
        expect(text('.brand')).toBe('Zorv Files');
        expect($('.brand svg').getAttribute('width')).toBe('18');
        const tabs = $$('.tabs button');
        expect(tabs.map((tab) => [tab.textContent.trim(), tab.classList.contains('active')])).toEqual([
            ['Min Disk', true],
            ['Bilder', false],
            ['Sync', false],
            ['Historikk', false],
        ]);
        expect(tabs.map((tab) => tab.querySelector('svg').getAttribute('width'))).toEqual([
            '16',
            '16',
            '16',
            '16',
        ]);
        const settings = $('.gear.settings-link');
        expect([
            settings.title,
            settings.textContent.trim(),
            settings.querySelector('svg').getAttribute('width'),
        ]).toEqual(['Innstillinger', 'Innstillinger', '18']);
        expect($('.mountpill')).toBeNull();
        expect([text('.usermeta .uname'), text('.ubadge'), classes($('.ubadge')).join(' ')]).toEqual([
            'kari',
            'Pluss',
            'ubadge ub-pluss',
        ]);
        expect([text('.ustorage'), $('.ustorage').title]).toEqual(['beregner forbruk …', 'Lagringsforbruk']);
        expect(classes(sidebar.lastElementChild).join(' ')).toBe('userbox');

        refresh.resolve(3 * 1024 * 1024);
        await settle();
        flushSync();
        expect(text('.ustorage')).toBe('3.0 MiB av 50 GB');

        tabs[2].click();
        flushSync();
        expect(tabs.map((tab) => tab.classList.contains('active'))).toEqual([false, false, true, false]);
        expect(text('main h2')).toBe('Speil nå');
    });

    it('shows the drive pill while a drive is mounted', async () => {
        await render(answers({ mount_status: 'L:' }));
        const pill = $('.mountpill');
        expect([text('.mountpill'), pill.title, pill.querySelector('svg').getAttribute('width')]).toEqual([
            'L: tilkoblet',
            'Zorv Files er montert som L: i Explorer · styres i Innstillinger',
            '13',
        ]);
        expect(classes(pill.nextElementSibling).join(' ')).toBe('userbox');
    });

    it('renders a user name with markup as text', async () => {
        await render(answers({ load_session: { ...USER, username: '<img src=x onerror=alert(1)>' } }));
        expect(text('.uname')).toBe('<img src=x onerror=alert(1)>');
        expect($('.uname img')).toBeNull();
    });

    it('highlights the main area and the card while files hover the window', async () => {
        const fake = await render(answers());
        fake.drop({ type: 'over' });
        flushSync();
        expect([$('main').classList.contains('drop'), $('main .card').classList.contains('drop')]).toEqual([
            true,
            true,
        ]);
        fake.drop({ type: 'leave' });
        flushSync();
        expect($('main').classList.contains('drop')).toBe(false);
    });

    it('closes overlays on Escape and keeps the web view menu only over text inputs', async () => {
        await render(
            answers({
                list_remote: [{ name: 'a.txt', path: 'a.txt', is_dir: false, size: 3, mod_time: '' }],
            }),
        );
        const row = $('.filelist .frow');
        row.dispatchEvent(
            new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 }),
        );
        flushSync();
        expect($('.ctx-menu')).not.toBeNull();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        flushSync();
        expect($('.ctx-menu')).toBeNull();

        const outside = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        $('.sidebar').dispatchEvent(outside);
        expect(outside.defaultPrevented).toBe(true);
        document.body.insertAdjacentHTML('beforeend', '<input id="fritt">');
        const inside = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        $('#fritt').dispatchEvent(inside);
        expect(inside.defaultPrevented).toBe(false);
    });
});

describe('UpdateBanner', () => {
    it('offers the update, shows the download with and without a total, then ready', async () => {
        const download = deferred();
        let progress;
        await render(
            answers({
                'plugin:updater|check': { version: '0.2.0', rid: 1 },
                unmount_drive: null,
                'plugin:updater|download_and_install': ({ onEvent }) => {
                    progress = onEvent.onmessage;
                    return download.promise;
                },
            }),
        );
        expect([text('.update-banner'), classes($('.update-banner')).join(' ')]).toEqual([
            'Ny versjon 0.2.0 er klar. Installer & start på nytt',
            'update-banner',
        ]);
        expect($('.update-banner svg').getAttribute('width')).toBe('15');
        expect(classes($('.update-banner').nextElementSibling).join(' ')).toBe('shell');
        $('.upd-btn').click();
        await settle();
        flushSync();
        expect(text('.update-banner')).toBe('Laster ned oppdatering … 0 B');
        progress({ event: 'Started', data: { contentLength: 3 * 1024 * 1024 } });
        progress({ event: 'Progress', data: { chunkLength: 1024 * 1024 } });
        flushSync();
        expect(text('.update-banner')).toBe('Laster ned oppdatering … 1.0 MiB / 3.0 MiB');
        progress({ event: 'Finished' });
        flushSync();
        expect(text('.update-banner')).toBe('✅ Oppdatering klar — starter på nytt …');
    });

    it('shows a failure in its error state', async () => {
        await render(
            answers({
                'plugin:updater|check': { version: '0.2.0', rid: 1 },
                unmount_drive: null,
                'plugin:updater|download_and_install': failWith('Signaturen <stemmer> ikke'),
            }),
        );
        $('.upd-btn').click();
        await settle();
        flushSync();
        expect([text('.update-banner'), classes($('.update-banner')).join(' ')]).toEqual([
            '⚠️ Oppdatering feilet: Signaturen <stemmer> ikke',
            'update-banner err',
        ]);
    });
});
