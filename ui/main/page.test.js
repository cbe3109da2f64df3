import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, deferred, failWith, settle } from '../tests/fake-native.js';
import { keepsContextMenu, MainPage } from './page.svelte.js';

const USER = { username: 'kari', email: null, tier: 'medlem', is_platform_owner: false };

// What a signed-in start answers, call by call; tests override what they look at.
function signedIn(overrides = {}) {
    return {
        'plugin:updater|check': null,
        load_session: USER,
        list_remote: [],
        get_settings: { source_dir: '/home/kari/prosjekt', excludes: [] },
        get_activity: [],
        get_disk_usage: 1024,
        refresh_disk_usage: 2048,
        mount_status: null,
        get_mount_prefs: { auto_mount: false, drive: 'L' },
        ...overrides,
    };
}

function startPage(answers) {
    const fake = createFakeNative(answers);
    const page = new MainPage(fake.native);
    page.start();
    return { fake, page };
}

beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
});

describe('MainPage.start', () => {
    it('sends the update check, the session load and the six subscriptions first, in this order', () => {
        const { fake } = startPage(signedIn({ load_session: () => new Promise(() => {}) }));
        expect(fake.calls.map(({ cmd, args }) => (cmd === 'listen' ? `listen ${args.event}` : cmd))).toEqual([
            'installErrorReporters',
            'plugin:updater|check',
            'load_session',
            'listen mirror-log',
            'listen mirror-done',
            'listen settings-saved',
            'listen mount-changed',
            'listen logged-out',
            'onDragDropEvent',
        ]);
    });

    it('shows the login card when there is no session, and loads nothing of a user', async () => {
        const { fake, page } = startPage(signedIn({ load_session: null }));
        expect(page.sessionLoaded).toBe(false);
        await settle();
        expect([page.sessionLoaded, page.signedInUser]).toEqual([true, null]);
        expect(fake.names()).not.toContain('list_remote');
    });

    it('loads the user data of a session in its order, and auto-mounts only after the drive status', async () => {
        const { fake, page } = startPage(signedIn());
        fake.reset();
        await settle();
        expect(page.signedInUser).toEqual(USER);
        expect(fake.names()).toEqual([
            'list_remote',
            'get_settings',
            'get_activity',
            'get_disk_usage',
            'mount_status',
            'refresh_disk_usage',
            'get_mount_prefs',
        ]);
        expect(fake.argsOf('list_remote')).toEqual([{ path: '' }]);
        expect(page.diskUsage).toBe(2048);
        expect(page.mirror.sourceFolder).toBe('/home/kari/prosjekt');
    });

    it('follows the application events and ends all six subscriptions when the page goes', async () => {
        const { fake, page } = startPage(signedIn({ mount_status: 'L:' }));
        await settle();
        fake.reset();
        fake.emit('mount-changed');
        fake.emit('settings-saved');
        fake.emit('mirror-log', 'Kopierer a.txt');
        await settle();
        expect(fake.names()).toEqual(['mount_status', 'get_settings']);
        expect(page.mountedDrive).toBe('L:');
        expect(page.mirror.mirrorLog).toEqual(['Kopierer a.txt']);

        fake.emit('mirror-done', -1);
        await settle();
        expect(page.mirror.mirrorLog.at(-1)).toBe('⚠️ Avsluttet med kode -1.');
        expect(fake.names().at(-1)).toBe('get_activity');

        fake.reset();
        page.stop();
        await settle();
        expect(fake.names()).toEqual(Array(6).fill('unlisten'));
    });

    it('goes back to the login card on "logged-out", keeping the identifier; the next login lists the root', async () => {
        const { fake, page } = startPage(signedIn({ load_session: null, zorv_login: USER }));
        await settle();
        page.login.identifier = 'kari@zorv.test';
        page.login.password = 'hemmelig';
        await page.submitLogin();
        page.files.currentPath = 'Foto';
        fake.emit('logged-out');
        expect(page.signedInUser).toBeNull();
        expect(page.login.identifier).toBe('kari@zorv.test');

        fake.reset();
        await page.submitLogin();
        expect(fake.argsOf('list_remote')).toEqual([{ path: '' }]);
    });
});

describe('submitLogin', () => {
    it('sends both inputs as typed; a failure shows its text and keeps both inputs', async () => {
        const { fake, page } = startPage(
            signedIn({ load_session: null, zorv_login: failWith('Feil e-post/brukernavn eller passord.') }),
        );
        await settle();
        Object.assign(page.login, { identifier: ' kari ', password: '' });
        await page.submitLogin();
        expect(fake.argsOf('zorv_login')).toEqual([{ identifier: ' kari ', password: '' }]);
        expect(page.login).toEqual({
            identifier: ' kari ',
            password: '',
            error: 'Feil e-post/brukernavn eller passord.',
            busy: false,
        });
        expect(page.signedInUser).toBeNull();
    });

    it('empties only the password, and stays busy until the drive status has answered', async () => {
        const mountStatus = deferred();
        const { fake, page } = startPage(
            signedIn({ load_session: null, zorv_login: USER, mount_status: () => mountStatus.promise }),
        );
        await settle();
        Object.assign(page.login, { identifier: 'kari', password: 'pw', error: 'gammel feil' });
        const login = page.submitLogin();
        expect(page.login.error).toBe('');
        await settle();
        expect([page.signedInUser, page.login.password, page.login.busy]).toEqual([USER, '', true]);

        page.submitLogin();
        expect(fake.argsOf('zorv_login')).toHaveLength(1);

        mountStatus.resolve(null);
        await login;
        expect([page.login.identifier, page.login.busy]).toEqual(['kari', false]);
    });
});

describe('loadDiskUsage', () => {
    it.each([
        ['cached figure, then the measured one', 1024, 2048, [1024, 2048]],
        ['unknown cached figure waits for the measurement', -1, 2048, [null, 2048]],
        ['a failed measurement keeps the cached figure', 1024, failWith('rclone: borte'), [1024, 1024]],
        ['unknown and failed stays unknown', -1, failWith('rclone: borte'), [null, null]],
        ['a failed cache read still measures', failWith('disk'), 5, [null, 5]],
    ])('%s', async (_, cached, measured, [afterCache, afterMeasure]) => {
        const refresh = deferred();
        const fake = createFakeNative({ get_disk_usage: cached, refresh_disk_usage: () => refresh.promise });
        const page = new MainPage(fake.native);
        const loading = page.loadDiskUsage();
        await settle();
        expect(page.diskUsage).toBe(afterCache);
        refresh.resolve(measured);
        await loading;
        expect(page.diskUsage).toBe(afterMeasure);
    });
});

describe('autoMountIfEnabled', () => {
    it.each([
        ['a drive is mounted already', 'L:', { auto_mount: true }, true, []],
        ['auto-mount is off', null, { auto_mount: false }, true, ['get_mount_prefs']],
        ['the driver is missing', null, { auto_mount: true }, false, ['get_mount_prefs', 'winfsp_installed']],
        [
            'all three hold',
            null,
            { auto_mount: true },
            true,
            ['get_mount_prefs', 'winfsp_installed', 'mount_drive'],
        ],
    ])('%s', async (_, mounted, prefs, driver, expected) => {
        const fake = createFakeNative({
            get_mount_prefs: prefs,
            winfsp_installed: driver,
            mount_drive: 'M:',
        });
        const page = new MainPage(fake.native);
        page.mountedDrive = mounted;
        await page.autoMountIfEnabled();
        expect(fake.names()).toEqual(expected);
        if (expected.includes('mount_drive')) {
            expect(fake.argsOf('mount_drive')).toEqual([{ reveal: false }]);
            expect(page.mountedDrive).toBe('M:');
        }
    });

    it('keeps a failure to the console', async () => {
        const fake = createFakeNative({
            get_mount_prefs: { auto_mount: true },
            winfsp_installed: true,
            mount_drive: failWith('Kunne ikke montere'),
        });
        const page = new MainPage(fake.native);
        await expect(page.autoMountIfEnabled()).resolves.toBeUndefined();
        expect(page.mountedDrive).toBeNull();
        expect(console.error).toHaveBeenCalled();
    });
});

describe('update banner', () => {
    const offer = { version: '0.2.0', currentVersion: '0.1.2', rid: 7 };

    async function offered(answers) {
        const fake = createFakeNative({ 'plugin:updater|check': offer, ...answers });
        const page = new MainPage(fake.native);
        page.mountedDrive = 'L:';
        await page.update.checkForUpdate();
        fake.reset();
        return { fake, page };
    }

    it('shows nothing when the check finds nothing or fails', async () => {
        for (const check of [null, failWith('Kunne ikke nå oppdateringsserveren')]) {
            const fake = createFakeNative({ 'plugin:updater|check': check });
            const page = new MainPage(fake.native);
            await page.update.checkForUpdate();
            expect(page.update.state).toEqual({ kind: 'idle' });
        }
        expect(console.warn).toHaveBeenCalledWith(
            'Oppdaterings-sjekk feilet:',
            'Kunne ikke nå oppdateringsserveren',
        );
    });

    it('unmounts, downloads with progress, and restarts into the new version', async () => {
        const seen = [];
        const { fake, page } = await offered({
            unmount_drive: null,
            'plugin:updater|download_and_install': async ({ onEvent }) => {
                for (const message of [
                    { event: 'Started', data: { contentLength: 3 * 1024 * 1024 } },
                    { event: 'Progress', data: { chunkLength: 1024 * 1024 } },
                    { event: 'Progress', data: { chunkLength: 1024 * 1024 } },
                    { event: 'Finished' },
                ]) {
                    onEvent.onmessage(message);
                    seen.push(page.update.state);
                }
                return null;
            },
            'plugin:process|restart': null,
        });
        expect(page.update.state).toEqual({ kind: 'available', version: '0.2.0' });
        await page.update.installUpdate();
        expect(fake.names()).toEqual([
            'plugin:updater|check',
            'unmount_drive',
            'plugin:updater|download_and_install',
            'plugin:process|restart',
        ]);
        expect(fake.argsOf('plugin:updater|download_and_install')[0].rid).toBe(7);
        expect(page.mountedDrive).toBeNull();
        expect(seen).toEqual([
            { kind: 'downloading', downloaded: 0, total: null },
            { kind: 'downloading', downloaded: 1024 * 1024, total: 3 * 1024 * 1024 },
            { kind: 'downloading', downloaded: 2 * 1024 * 1024, total: 3 * 1024 * 1024 },
            { kind: 'ready' },
        ]);
    });

    it.each([
        ['no content length', { event: 'Started', data: {} }, null],
        ['a content length of 0', { event: 'Started', data: { contentLength: 0 } }, 0],
    ])('counts the bytes alone with %s', async (_, started, total) => {
        const { page } = await offered({
            unmount_drive: null,
            'plugin:updater|download_and_install': ({ onEvent }) => {
                onEvent.onmessage(started);
                onEvent.onmessage({ event: 'Progress', data: { chunkLength: 500 } });
                return new Promise(() => {});
            },
        });
        page.update.installUpdate();
        await settle();
        expect(page.update.state).toEqual({ kind: 'downloading', downloaded: 500, total });
    });

    it('goes back to idle when the second check finds nothing, and a second click does nothing', async () => {
        const { fake, page } = await offered({});
        fake.answers['plugin:updater|check'] = null;
        const first = page.update.installUpdate();
        page.update.installUpdate();
        await first;
        expect(fake.names()).toEqual(['plugin:updater|check']);
        expect(page.update.state).toEqual({ kind: 'idle' });
        expect(page.mountedDrive).toBe('L:');
    });

    it.each([
        ['still mounted', 'L:'],
        ['unmounted all the same', null],
    ])('goes on when the unmount fails, the drive as the program reports it: %s', async (_, status) => {
        const { fake, page } = await offered({
            unmount_drive: failWith('Kunne ikke avmontere'),
            mount_status: status,
            'plugin:updater|download_and_install': null,
            'plugin:process|restart': null,
        });
        await page.update.installUpdate();
        expect(fake.names().slice(-4)).toEqual([
            'unmount_drive',
            'mount_status',
            'plugin:updater|download_and_install',
            'plugin:process|restart',
        ]);
        expect(page.mountedDrive).toBe(status);
    });

    it.each([
        ['the second check', { 'plugin:updater|check': failWith('nett borte') }, 'nett borte'],
        [
            'the download',
            { 'plugin:updater|download_and_install': failWith('Signaturen stemmer ikke') },
            'Signaturen stemmer ikke',
        ],
        [
            'the restart',
            { 'plugin:process|restart': failWith(new Error('kan ikke starte')) },
            'kan ikke starte',
        ],
    ])('stays in the error state after a failure of %s', async (_, failing, msg) => {
        const { fake, page } = await offered({
            unmount_drive: null,
            'plugin:updater|download_and_install': null,
            'plugin:process|restart': null,
        });
        Object.assign(fake.answers, failing);
        await page.update.installUpdate();
        expect(page.update.state).toEqual({ kind: 'error', msg });
        await page.update.installUpdate();
        expect(page.update.state).toEqual({ kind: 'error', msg });
    });

    it("keeps its error when the download's last messages arrive after the failure", async () => {
        let progress;
        const { page } = await offered({
            unmount_drive: null,
            'plugin:updater|download_and_install': ({ onEvent }) => {
                progress = onEvent;
                return Promise.reject('Signaturen stemmer ikke');
            },
        });
        await page.update.installUpdate();
        progress.onmessage({ event: 'Progress', data: { chunkLength: 500 } });
        progress.onmessage({ event: 'Finished' });
        expect(page.update.state).toEqual({ kind: 'error', msg: 'Signaturen stemmer ikke' });
    });
});

describe('onDragDrop', () => {
    it.each([
        ['filer', ['/home/kari/a.txt'], ''],
        ['bilder', ['/home/kari/notat.txt', '/home/kari/ferie'], 'Bilder'],
        ['sync', ['/home/kari/a.txt'], null],
        ['historikk', ['/home/kari/a.txt'], null],
        ['filer', [], null],
        ['bilder', [], null],
    ])('a drop on the tab %s with %j uploads to %j', async (tab, paths, remoteDir) => {
        const fake = createFakeNative({ upload_files: 1, list_remote: [], get_activity: [] });
        const page = new MainPage(fake.native);
        page.currentTab = tab;
        page.files.currentPath = '';
        page.onDragDrop({ type: 'over', paths: [] });
        expect(page.dropHover).toBe(true);
        page.onDragDrop({ type: 'drop', paths });
        expect(page.dropHover).toBe(false);
        await settle();
        expect(fake.argsOf('upload_files')).toEqual(
            remoteDir === null ? [] : [{ localPaths: paths, remoteDir }],
        );
    });

    it('switches the highlight off on enter and leave', () => {
        const page = new MainPage(createFakeNative().native);
        for (const [type, hover] of [
            ['over', true],
            ['leave', false],
            ['over', true],
            ['enter', false],
        ]) {
            page.onDragDrop({ type, paths: [] });
            expect(page.dropHover).toBe(hover);
        }
    });
});

describe('tabs and windows', () => {
    it('lists the folder shown again on "Min Disk", sets the pictures up on "Bilder"; the others only switch', async () => {
        const fake = createFakeNative({ list_remote: [], ensure_pictures_dir: null });
        const page = new MainPage(fake.native);
        page.files.currentPath = 'Foto/2024';
        for (const tab of ['sync', 'historikk', 'filer']) page.selectTab(tab);
        expect(page.currentTab).toBe('filer');
        expect(fake.argsOf('list_remote')).toEqual([{ path: 'Foto/2024' }]);

        fake.reset();
        page.selectTab('bilder');
        expect(page.currentTab).toBe('bilder');
        await settle();
        expect(fake.calls).toEqual([
            { cmd: 'ensure_pictures_dir', args: {} },
            { cmd: 'list_remote', args: { path: 'Bilder' } },
        ]);
    });

    it('closes the lightbox with the other overlays on Escape', () => {
        const page = new MainPage(createFakeNative().native);
        page.pictures.lightbox = { entry: { name: 'a.png', path: 'Bilder/a.png' }, url: null };
        page.files.contextMenu = { x: 1, y: 1, entry: {} };
        page.closeOverlays();
        expect([page.pictures.lightbox, page.files.contextMenu]).toEqual([null, null]);
    });

    it.each([
        [
            ['main', 'settings'],
            ['plugin:window|get_all_windows', 'plugin:window|show', 'plugin:window|set_focus'],
        ],
        [['main'], ['plugin:window|get_all_windows']],
    ])('opens the settings window among %j', async (windows, expected) => {
        const fake = createFakeNative({
            'plugin:window|get_all_windows': windows,
            'plugin:window|show': null,
            'plugin:window|set_focus': null,
        });
        await new MainPage(fake.native).openSettingsWindow();
        expect(fake.names()).toEqual(expected);
        if (expected.length > 1) expect(fake.argsOf('plugin:window|show')).toEqual([{ label: 'settings' }]);
    });

    it('keeps the web view menu only over text inputs and text areas', () => {
        document.body.innerHTML =
            '<input id="i"><textarea id="t"></textarea><div id="d"><span id="s"></span></div>';
        const at = (id) => keepsContextMenu(document.getElementById(id));
        expect([at('i'), at('t'), at('d'), at('s')]).toEqual([true, true, false, false]);
        expect(keepsContextMenu(null)).toBe(false);
    });
});
