import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, deferred, failWith, settle } from '../tests/fake-native.js';
import { installRuntime } from '../tests/runtime.js';
import SettingsPage from './SettingsPage.svelte';
import { DRIVE_LETTERS, excludePatterns, SettingsForm, WINFSP_QUESTION } from './settings.svelte.js';

// The program's defaults before any save: the folder and the 13 patterns the local store gives.
const DEFAULT_SOURCE = '/home/kari/Documents/prosjekt';
const DEFAULT_EXCLUDES = [
    'target/**',
    'build/**',
    'node_modules/**',
    'dist/**',
    '.cache/**',
    '.git/**',
    '.svelte-kit/**',
    '__pycache__/**',
    '.venv/**',
    'venv/**',
    '.next/**',
    '.DS_Store',
    'Thumbs.db',
];

function answers(overrides = {}) {
    return {
        get_settings: { source_dir: DEFAULT_SOURCE, excludes: DEFAULT_EXCLUDES },
        get_telemetry_enabled: true,
        get_mount_prefs: { auto_mount: false, drive: 'L' },
        mount_status: null,
        save_settings: null,
        set_telemetry_enabled: null,
        set_mount_prefs: null,
        'plugin:event|emit': null,
        'plugin:window|hide': null,
        ...overrides,
    };
}

// The routines alone, on a loaded form.
async function loadedForm(given = answers()) {
    const fake = createFakeNative(given);
    const form = new SettingsForm(fake.native, { windowLabel: () => 'settings' });
    await form.loadSettingsForm();
    fake.reset();
    return { form, fake };
}

const START = {
    sourceDirText: '',
    excludesText: '',
    formDirty: false,
    telemetryOn: true,
    autoMountOn: false,
    driveChoice: 'L',
    settingsDrive: null,
};
const fields = (form) => Object.fromEntries(Object.keys(START).map((key) => [key, form[key]]));

beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
});

describe('loadSettingsForm', () => {
    const loaded = {
        sourceDirText: DEFAULT_SOURCE,
        excludesText: DEFAULT_EXCLUDES.join('\n'),
        formDirty: false,
        telemetryOn: false,
        autoMountOn: true,
        driveChoice: 'M',
        settingsDrive: 'M:',
    };
    const given = {
        get_telemetry_enabled: false,
        get_mount_prefs: { auto_mount: true, drive: 'M' },
        mount_status: 'M:',
    };

    it('asks in its order and fills the form', async () => {
        const fake = createFakeNative(answers(given));
        const form = new SettingsForm(fake.native, { windowLabel: () => 'settings' });
        form.formDirty = true;
        await form.loadSettingsForm();
        expect(fake.names()).toEqual([
            'get_settings',
            'get_telemetry_enabled',
            'get_mount_prefs',
            'mount_status',
        ]);
        expect(fields(form)).toEqual(loaded);
    });

    // The first failure ends the load: from that value on, the start values stay, and `formDirty` is untouched.
    it.each([
        ['get_settings', {}],
        ['get_telemetry_enabled', { sourceDirText: loaded.sourceDirText, excludesText: loaded.excludesText }],
        [
            'get_mount_prefs',
            { sourceDirText: loaded.sourceDirText, excludesText: loaded.excludesText, telemetryOn: false },
        ],
        [
            'mount_status',
            {
                sourceDirText: loaded.sourceDirText,
                excludesText: loaded.excludesText,
                telemetryOn: false,
                autoMountOn: true,
                driveChoice: 'M',
            },
        ],
    ])('a failing %s leaves it and the later values at their start', async (failing, kept) => {
        const fake = createFakeNative(answers({ ...given, [failing]: failWith('Kunne ikke lese') }));
        const form = new SettingsForm(fake.native, { windowLabel: () => 'settings' });
        await form.loadSettingsForm();
        expect(fields(form)).toEqual({ ...START, ...kept });
        expect(fake.names().at(-1)).toBe(failing);
    });

    it('takes L for an empty stored letter and keeps a letter the list does not offer', async () => {
        for (const [drive, choice] of [
            ['', 'L'],
            ['X', 'X'],
        ]) {
            const { form } = await loadedForm(answers({ get_mount_prefs: { auto_mount: false, drive } }));
            expect(form.driveChoice).toBe(choice);
        }
    });

    it('shows an empty rule list as an empty text area', async () => {
        const { form } = await loadedForm(answers({ get_settings: { source_dir: 'C:/x', excludes: [] } }));
        expect(form.excludesText).toBe('');
    });
});

describe('saving the folder and the rules', () => {
    it.each([
        [
            'blank lines, indents and trailing blanks',
            '  target/**  \n\n\tbuild/**\n   \nnode_modules/**\n',
            ['target/**', 'build/**', 'node_modules/**'],
        ],
        ['an empty text area', '', []],
        ['only blanks', ' \n\t\n', []],
        ['Windows line ends', 'a/**\r\nb/**\r\n', ['a/**', 'b/**']],
    ])('%s', (_, text, patterns) => {
        expect(excludePatterns(text)).toEqual(patterns);
    });

    it('sends the folder as typed and the trimmed rules, keeps the typed text and tells the main page', async () => {
        vi.useFakeTimers();
        const { form, fake } = await loadedForm();
        form.sourceDirText = '  /home/kari/kode ';
        form.excludesText = ' target/**\n\n  .git/** ';
        form.edited();
        await form.saveSettingsForm();
        expect(fake.calls).toEqual([
            {
                cmd: 'save_settings',
                args: { sourceDir: '  /home/kari/kode ', excludes: ['target/**', '.git/**'] },
            },
            { cmd: 'plugin:event|emit', args: { event: 'settings-saved' } },
        ]);
        expect(form.excludesText).toBe(' target/**\n\n  .git/** ');
        expect(form.formDirty).toBe(false);
        expect(form.savedNote).toBe('Lagret ✓');
        vi.advanceTimersByTime(1_999);
        expect(form.savedNote).toBe('Lagret ✓');
        vi.advanceTimersByTime(1);
        expect(form.savedNote).toBe('');
    });

    it('lets the note of two saves 1,000 ms apart go 2,000 ms after the first', async () => {
        vi.useFakeTimers();
        const { form } = await loadedForm();
        form.edited();
        await form.saveSettingsForm();
        vi.advanceTimersByTime(1_000);
        form.edited();
        await form.saveSettingsForm();
        vi.advanceTimersByTime(1_000);
        expect(form.savedNote).toBe('');
    });

    it('a failed save shows nothing, keeps the form dirty and sends no event', async () => {
        const { form, fake } = await loadedForm(
            answers({ save_settings: failWith('Kunne ikke lagre innstillinger: låst') }),
        );
        form.edited();
        await form.saveSettingsForm();
        expect(fake.names()).toEqual(['save_settings']);
        expect(form.formDirty).toBe(true);
        expect(form.savedNote).toBe('');
    });
});

describe('the folder picker', () => {
    it.each([
        ['a chosen folder fills the input', '/home/kari/bilder', '/home/kari/bilder', true],
        ['a cancelled picker changes nothing', null, DEFAULT_SOURCE, false],
    ])('%s', async (_, chosen, shown, dirty) => {
        const { form, fake } = await loadedForm(answers({ 'plugin:dialog|open': chosen }));
        await form.browseSourceFolder();
        expect(fake.calls).toEqual([
            {
                cmd: 'plugin:dialog|open',
                args: { options: { directory: true, multiple: false, defaultPath: DEFAULT_SOURCE } },
            },
        ]);
        expect([form.sourceDirText, form.formDirty]).toEqual([shown, dirty]);
    });

    it('gives no default folder when the input is empty', async () => {
        const { form, fake } = await loadedForm(answers({ 'plugin:dialog|open': null }));
        form.sourceDirText = '';
        await form.browseSourceFolder();
        expect(fake.argsOf('plugin:dialog|open')).toEqual([
            { options: { directory: true, multiple: false } },
        ]);
    });
});

describe('switches saved at once', () => {
    it('sends the error-report switch off, then on', async () => {
        const { form, fake } = await loadedForm();
        await form.toggleTelemetry();
        await form.toggleTelemetry();
        expect(fake.argsOf('set_telemetry_enabled')).toEqual([{ enabled: false }, { enabled: true }]);
        expect(form.telemetryOn).toBe(true);
    });

    it('keeps the box as the user set it when the switch is not stored', async () => {
        const { form } = await loadedForm(answers({ set_telemetry_enabled: failWith('Kunne ikke lagre') }));
        await expect(form.toggleTelemetry()).rejects.toBe('Kunne ikke lagre');
        expect(form.telemetryOn).toBe(false);
    });

    it('sends the chosen letter with the auto-mount state, and the box with the letter', async () => {
        const { form, fake } = await loadedForm();
        await form.chooseAutoMount(true);
        await form.chooseDrive('M');
        expect(fake.calls).toEqual([
            { cmd: 'set_mount_prefs', args: { autoMount: true, drive: 'L' } },
            { cmd: 'set_mount_prefs', args: { autoMount: true, drive: 'M' } },
        ]);
        expect(form.formDirty).toBe(false);
    });
});

describe('toggleMount', () => {
    const emitted = (fake) => fake.argsOf('plugin:event|emit').map((args) => args.event);

    it.each([
        {
            what: 'connects with the driver present',
            given: { winfsp_installed: true, mount_drive: 'L:' },
            calls: ['winfsp_installed', 'mount_drive', 'plugin:event|emit'],
            drive: 'L:',
            note: 'Tilkoblet som L:.',
            events: ['mount-changed'],
        },
        {
            what: 'installs the driver first when the user agrees',
            given: {
                winfsp_installed: false,
                'plugin:dialog|message': 'Ok',
                install_winfsp: null,
                mount_drive: 'P:',
            },
            calls: [
                'winfsp_installed',
                'plugin:dialog|message',
                'install_winfsp',
                'mount_drive',
                'plugin:event|emit',
            ],
            drive: 'P:',
            note: 'Tilkoblet som P:.',
            events: ['mount-changed'],
        },
        {
            what: 'changes nothing when the user declines the driver',
            given: { winfsp_installed: false, 'plugin:dialog|message': 'Cancel' },
            calls: ['winfsp_installed', 'plugin:dialog|message'],
            drive: null,
            note: '',
            events: [],
        },
        {
            what: 'shows a failed connect and sends no event',
            given: { winfsp_installed: true, mount_drive: failWith('Ikke innlogget.') },
            calls: ['winfsp_installed', 'mount_drive'],
            drive: null,
            note: 'Ikke innlogget.',
            events: [],
        },
        {
            what: 'shows a failed installation',
            given: {
                winfsp_installed: false,
                'plugin:dialog|message': 'Ok',
                install_winfsp: failWith('Installasjonen ble avbrutt.'),
            },
            calls: ['winfsp_installed', 'plugin:dialog|message', 'install_winfsp'],
            drive: null,
            note: 'Installasjonen ble avbrutt.',
            events: [],
        },
    ])('$what', async ({ given, calls, drive, note, events }) => {
        const { form, fake } = await loadedForm(answers(given));
        await form.toggleMount();
        expect(fake.names()).toEqual(calls);
        expect([form.settingsDrive, form.mountNote, form.mountBusy]).toEqual([drive, note, false]);
        expect(form.mountButtonText).toBe(drive ? `Koble fra ${drive}` : 'Koble til nå');
        expect(emitted(fake)).toEqual(events);
    });

    it('asks the driver question with its own title and no kind', async () => {
        const { form, fake } = await loadedForm(
            answers({ winfsp_installed: false, 'plugin:dialog|message': 'Cancel' }),
        );
        await form.toggleMount();
        expect(fake.argsOf('plugin:dialog|message')).toEqual([
            { message: WINFSP_QUESTION, title: 'Installer WinFsp', buttons: 'OkCancel' },
        ]);
    });

    it.each([
        ['disconnects', null, ['L:'], null, 'Koblet fra.', ['mount-changed']],
        [
            'keeps the drive when the disconnect fails and it is still mounted',
            failWith('Kunne ikke avmontere'),
            ['L:', 'L:'],
            'L:',
            'Kunne ikke avmontere',
            [],
        ],
        [
            'shows the failure and lets the drive go when the disconnect failed after unmounting',
            failWith('Koblet fra L:, men rclone meldte feil: nytt navn nådde ikke lagringen: a.txt.'),
            ['L:', null],
            null,
            'Koblet fra L:, men rclone meldte feil: nytt navn nådde ikke lagringen: a.txt.',
            ['mount-changed'],
        ],
        [
            'keeps the drive when the disconnect fails and its status cannot be read',
            failWith('Kunne ikke avmontere'),
            ['L:', failWith('nede')],
            'L:',
            'Kunne ikke avmontere',
            [],
        ],
    ])('%s', async (_, answer, statuses, drive, note, events) => {
        const status = [...statuses];
        const { form, fake } = await loadedForm(
            answers({ mount_status: () => status.shift(), unmount_drive: answer }),
        );
        expect(form.mountButtonText).toBe('Koble fra L:');
        await form.toggleMount();
        expect([form.settingsDrive, form.mountNote]).toEqual([drive, note]);
        expect(emitted(fake)).toEqual(events);
    });

    it('is busy while it works and starts no second run', async () => {
        const mount = deferred();
        const { form, fake } = await loadedForm(
            answers({ winfsp_installed: true, mount_drive: () => mount.promise }),
        );
        const first = form.toggleMount();
        await settle();
        expect([form.mountBusy, form.mountButtonText, form.mountNote]).toEqual([
            true,
            'Jobber …',
            'Kobler til …',
        ]);
        await form.toggleMount();
        expect(fake.names()).toEqual(['winfsp_installed', 'mount_drive']);
        mount.resolve('L:');
        await first;
        expect([form.mountBusy, form.mountButtonText]).toEqual([false, 'Koble fra L:']);
    });

    it('shows "Installerer WinFsp …" while the driver installs', async () => {
        const install = deferred();
        const { form } = await loadedForm(
            answers({
                winfsp_installed: false,
                'plugin:dialog|message': 'Ok',
                install_winfsp: () => install.promise,
                mount_drive: 'L:',
            }),
        );
        const running = form.toggleMount();
        await settle();
        expect(form.mountNote).toBe('Installerer WinFsp …');
        install.resolve(null);
        await running;
        expect(form.mountNote).toBe('Tilkoblet som L:.');
    });
});

describe('logOut and Lukk', () => {
    it('logs out, tells the main page, hides its window and leaves the drive', async () => {
        const { form, fake } = await loadedForm(answers({ mount_status: 'L:', logout: null }));
        await form.logOut();
        expect(fake.calls).toEqual([
            { cmd: 'logout', args: {} },
            { cmd: 'plugin:event|emit', args: { event: 'logged-out' } },
            { cmd: 'plugin:window|hide', args: { label: 'settings' } },
        ]);
        expect(form.settingsDrive).toBe('L:');
    });

    it('stops at a failed logout', async () => {
        const { form, fake } = await loadedForm(answers({ logout: failWith('Kunne ikke slette økten') }));
        await expect(form.logOut()).rejects.toBe('Kunne ikke slette økten');
        expect(fake.names()).toEqual(['logout']);
    });

    it('Lukk hides the window and keeps unsaved edits', async () => {
        const { form, fake } = await loadedForm();
        form.sourceDirText = '/ny';
        form.edited();
        await form.hideSettingsWindow();
        expect(fake.calls).toEqual([{ cmd: 'plugin:window|hide', args: { label: 'settings' } }]);
        expect([form.sourceDirText, form.formDirty]).toEqual(['/ny', true]);
    });
});

describe('SettingsPage', () => {
    let component;
    installRuntime('settings');

    async function render(given = answers()) {
        const fake = createFakeNative(given);
        component = mount(SettingsPage, {
            target: document.body,
            props: {
                native: fake.native,
                windowLabel: () => 'settings',
                apiBaseUrl: 'https://api.zorvfiles.no',
            },
        });
        flushSync();
        await settle();
        flushSync();
        return fake;
    }

    const $ = (selector) => document.querySelector(selector);
    const text = (selector) => $(selector)?.textContent.replace(/\s+/g, ' ').trim();

    afterEach(() => {
        if (component) unmount(component);
        component = undefined;
        document.body.innerHTML = '';
    });

    it('opens with the defaults, one pattern per line, and "Lagre" disabled until something is typed', async () => {
        const fake = await render();
        expect(fake.names()).toEqual([
            'get_settings',
            'get_telemetry_enabled',
            'get_mount_prefs',
            'mount_status',
        ]);
        expect(text('.titlebar .tb-title span')).toBe('Zorv Files – Innstillinger');
        expect($('#source').value).toBe(DEFAULT_SOURCE);
        expect($('#excludes').value.split('\n')).toEqual(DEFAULT_EXCLUDES);
        const save = [...document.querySelectorAll('.actions button')].at(-1);
        expect(save.textContent.trim()).toBe('Lagre');
        expect(save.disabled).toBe(true);
        $('#excludes').value += '\ncoverage/**';
        $('#excludes').dispatchEvent(new Event('input', { bubbles: true }));
        flushSync();
        expect(save.disabled).toBe(false);
    });

    it('shows its texts, the report host and the drive letters', async () => {
        await render();
        expect(text('h1')).toBe('Innstillinger');
        const hints = [...document.querySelectorAll('.hint')].map((hint) =>
            hint.textContent.replace(/\s+/g, ' ').trim(),
        );
        expect(hints).toEqual([
            'Disse hoppes over ved speiling — typisk regenererbart søppel som target/, build/, node_modules/.',
            'Hjelper å oppdage feil som skjer på din maskin. Sendes til kontroll-laget (api.zorvfiles.no) og vises kun i Zorv-admin. Lagres med én gang.',
            'Zorv Files vises som denne disken i Explorer. Er bokstaven opptatt, brukes første ledige. Auto-montering krever at WinFsp allerede er installert.',
            'Du forblir innlogget til du logger ut her. Neste oppstart husker økten.',
        ]);
        expect([...document.querySelectorAll('.hint code')].map((code) => code.textContent)).toEqual([
            'target/',
            'build/',
            'node_modules/',
            'api.zorvfiles.no',
        ]);
        const options = [...document.querySelectorAll('#drive option')];
        expect(options.map((option) => [option.value, option.textContent])).toEqual(
            DRIVE_LETTERS.map((letter) => [letter, `${letter}:`]),
        );
        expect(DRIVE_LETTERS.join('')).toBe('DEFGHIJKLMNOPQRSTUVWYZ');
        expect($('#drive').value).toBe('L');
        expect(text('.mountrow button')).toBe('Koble til nå');
        expect($('.mountmsg')).toBeNull();
        expect(text('.logout')).toBe('Logg ut av Zorv');
        expect([...document.querySelectorAll('.seclabel')].map((label) => label.textContent.trim())).toEqual([
            'Explorer-disk',
            'Konto',
        ]);
    });

    it('leaves the drive list without a selection for a stored letter it does not offer', async () => {
        await render(answers({ get_mount_prefs: { auto_mount: false, drive: 'X' } }));
        expect($('#drive').selectedIndex).toBe(-1);
    });

    it('wires the controls to their routines', async () => {
        const fake = await render(answers({ winfsp_installed: true, mount_drive: 'L:' }));
        fake.reset();
        const [telemetry, autoMount] = document.querySelectorAll('.check input');
        telemetry.click();
        autoMount.click();
        $('#drive').value = 'M';
        $('#drive').dispatchEvent(new Event('change', { bubbles: true }));
        $('.mountrow button').click();
        await settle();
        flushSync();
        expect(fake.calls.slice(0, 3)).toEqual([
            { cmd: 'set_telemetry_enabled', args: { enabled: false } },
            { cmd: 'set_mount_prefs', args: { autoMount: true, drive: 'L' } },
            { cmd: 'set_mount_prefs', args: { autoMount: true, drive: 'M' } },
        ]);
        expect(text('.mountmsg')).toBe('Tilkoblet som L:.');
        expect(text('.mountrow button')).toBe('Koble fra L:');
        expect(telemetry.checked).toBe(false);
    });

    it('shows "Lagret ✓" after a save', async () => {
        const fake = await render();
        $('#source').value = '/home/kari/kode';
        $('#source').dispatchEvent(new Event('input', { bubbles: true }));
        flushSync();
        [...document.querySelectorAll('.actions button')].at(-1).click();
        await settle();
        flushSync();
        expect(fake.argsOf('save_settings')).toEqual([
            { sourceDir: '/home/kari/kode', excludes: DEFAULT_EXCLUDES },
        ]);
        expect(text('.actions .ok')).toBe('Lagret ✓');
    });
});
