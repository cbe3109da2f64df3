import { afterEach, describe, expect, it, vi } from 'vitest';
import { Flash } from '../../main/flash.svelte.js';
import { createFakeNative, deferred, failWith, settle } from '../../tests/fake-native.js';
import { FilesView, menuPosition } from './files.svelte.js';

const dir = (path) => ({
    name: path.split('/').at(-1),
    path,
    is_dir: true,
    size: -1,
    mod_time: '2024-05-01T10:00:00Z',
});
const file = (path, size = 1000) => ({
    name: path.split('/').at(-1),
    path,
    is_dir: false,
    size,
    mod_time: '2024-05-01T10:00:00Z',
});

function view(answers = {}) {
    const fake = createFakeNative({ list_remote: [], get_activity: [], ...answers });
    const flash = new Flash();
    const loadActivity = vi.fn(() => fake.native.invokeCommand('get_activity'));
    const files = new FilesView(fake.native, { flash, loadActivity });
    return { fake, files, flash };
}

afterEach(() => {
    vi.useRealTimers();
});

describe('browsing', () => {
    it('replaces the rows and the folder together, and keeps both when a listing fails', async () => {
        const listing = deferred();
        const { fake, files } = view({ list_remote: () => listing.promise });
        const rows = [dir('Foto/2024'), file('Foto/a.txt')];
        const opening = files.openFolder('Foto');
        expect([files.filesBusy, files.currentPath, files.entries]).toEqual([true, '', []]);
        listing.resolve(rows);
        await opening;
        expect([files.filesBusy, files.currentPath, files.entries]).toEqual([false, 'Foto', rows]);

        fake.answers.list_remote = failWith('Ikke innlogget.');
        await files.openFolder('Annet');
        expect([files.filesError, files.currentPath, files.entries]).toEqual([
            'Ikke innlogget.',
            'Foto',
            rows,
        ]);

        fake.answers.list_remote = [];
        await files.openFolder('Foto');
        expect(files.filesError).toBe('');
    });

    it.each([
        ['', [['Min sky', '']], null],
        [
            'Foto',
            [
                ['Min sky', ''],
                ['Foto', 'Foto'],
            ],
            '',
        ],
        [
            'Foto/2024',
            [
                ['Min sky', ''],
                ['Foto', 'Foto'],
                ['2024', 'Foto/2024'],
            ],
            'Foto',
        ],
        [
            'Foto/2024/jul',
            [
                ['Min sky', ''],
                ['Foto', 'Foto'],
                ['2024', 'Foto/2024'],
                ['jul', 'Foto/2024/jul'],
            ],
            'Foto/2024',
        ],
    ])('in %j the crumbs are %j and ".." lists %j', async (path, crumbs, up) => {
        const { fake, files } = view();
        files.currentPath = path;
        expect(files.folderCrumbs().map(({ label, path }) => [label, path])).toEqual(crumbs);
        await files.folderUp();
        expect(fake.argsOf('list_remote')).toEqual(up === null ? [] : [{ path: up }]);
    });
});

describe('uploads and downloads', () => {
    it.each([
        [1, 'Lastet opp 1 element'],
        [3, 'Lastet opp 3 elementer'],
    ])('uploading %d items says %j, lists the folder again and reloads the history', async (count, text) => {
        const { fake, files, flash } = view({ upload_files: count });
        files.currentPath = 'Dokumenter';
        flash.text = 'gammel linje';
        files.filesError = 'gammel feil';
        await files.uploadToFolder(['/home/kari/a.txt', '/home/kari/ferie']);
        expect(fake.calls).toEqual([
            {
                cmd: 'upload_files',
                args: { localPaths: ['/home/kari/a.txt', '/home/kari/ferie'], remoteDir: 'Dokumenter' },
            },
            { cmd: 'list_remote', args: { path: 'Dokumenter' } },
            { cmd: 'get_activity', args: {} },
        ]);
        expect([flash.text, files.filesError, files.filesBusy]).toEqual([text, '', false]);
    });

    it('shows a failed upload in the error line and lists nothing', async () => {
        const { fake, files, flash } = view({ upload_files: failWith('Fant ikke lokal fil: /borte') });
        flash.text = 'gammel linje';
        await files.uploadToFolder(['/borte']);
        expect([files.filesError, flash.text, fake.names()]).toEqual([
            'Fant ikke lokal fil: /borte',
            '',
            ['upload_files'],
        ]);
    });

    it.each([
        ['a cancelled dialog', null, []],
        ['an empty choice', [], []],
        ['one path', '/home/kari/a.txt', ['/home/kari/a.txt']],
        ['several paths', ['/a', '/b'], ['/a', '/b']],
    ])('the upload dialog with %s uploads %j', async (_, chosen, uploaded) => {
        const { fake, files } = view({ 'plugin:dialog|open': chosen, upload_files: uploaded.length });
        await files.pickAndUpload();
        expect(fake.argsOf('plugin:dialog|open')).toEqual([{ options: { multiple: true } }]);
        expect(fake.argsOf('upload_files').map((args) => args.localPaths)).toEqual(
            uploaded.length ? [uploaded] : [],
        );
    });

    it('downloads a file to the chosen place without listing the folder again', async () => {
        const { fake, files, flash } = view({
            'plugin:dialog|save': '/home/kari/rapport.pdf',
            download_file: null,
        });
        await files.downloadEntry(file('Dokumenter/rapport.pdf'));
        expect(fake.calls).toEqual([
            { cmd: 'plugin:dialog|save', args: { options: { defaultPath: 'rapport.pdf' } } },
            {
                cmd: 'download_file',
                args: { remotePath: 'Dokumenter/rapport.pdf', dest: '/home/kari/rapport.pdf' },
            },
            { cmd: 'get_activity', args: {} },
        ]);
        expect(flash.text).toBe('Lastet ned rapport.pdf');
    });

    it('does nothing for a folder or a cancelled save dialog, and shows a failed download', async () => {
        const { fake, files, flash } = view({ 'plugin:dialog|save': null });
        flash.text = 'står';
        await files.downloadEntry(dir('Foto'));
        await files.downloadEntry(file('a.txt'));
        expect([fake.names(), flash.text, files.filesBusy]).toEqual([['plugin:dialog|save'], 'står', false]);

        fake.answers['plugin:dialog|save'] = '/tmp/a.txt';
        fake.answers.download_file = failWith('rclone: fant ikke filen');
        await files.downloadEntry(file('a.txt'));
        expect([files.filesError, flash.text]).toEqual(['rclone: fant ikke filen', '']);
    });

    it('empties each success line 2,500 ms after it appeared, whatever it shows by then', async () => {
        vi.useFakeTimers();
        const { fake, files, flash } = view({ upload_files: 1 });
        await files.uploadToFolder(['/a']);
        vi.advanceTimersByTime(1_000);
        fake.answers.upload_files = 3;
        await files.uploadToFolder(['/a', '/b', '/c']);
        expect(flash.text).toBe('Lastet opp 3 elementer');
        vi.advanceTimersByTime(1_499);
        expect(flash.text).toBe('Lastet opp 3 elementer');
        vi.advanceTimersByTime(1);
        expect(flash.text).toBe('');
    });
});

describe('rename, new folder and delete', () => {
    it.each([
        ['the same name', 'notat.txt', null],
        ['blanks only', '   ', null],
        ['blanks around a name', '  ny.txt \t', 'ny.txt'],
        ['another name', 'Notat.txt', 'Notat.txt'],
    ])('renaming to %s sends %j', async (_, typed, sent) => {
        const { fake, files, flash } = view({ rename_remote: null });
        files.currentPath = 'Dok';
        files.contextMenu = { x: 1, y: 2, entry: file('Dok/notat.txt') };
        files.openRenameDialog(file('Dok/notat.txt'));
        expect([files.contextMenu, files.renameState.value]).toEqual([null, 'notat.txt']);
        files.renameState.value = typed;
        await files.commitRename();
        expect(files.renameState).toBeNull();
        expect(fake.argsOf('rename_remote')).toEqual(
            sent === null ? [] : [{ path: 'Dok/notat.txt', newName: sent }],
        );
        if (sent !== null) {
            expect(fake.names()).toEqual(['rename_remote', 'list_remote', 'get_activity']);
            expect(flash.text).toBe(`Nytt navn: ${sent}`);
        }
    });

    it.each([
        ['blanks only', ' ', null],
        ['blanks around a name', ' Ferie 2024 ', 'Ferie 2024'],
    ])('a new folder named with %s sends %j', async (_, typed, sent) => {
        const { fake, files, flash } = view({ create_folder: null });
        files.currentPath = 'Foto';
        files.openNewFolderDialog();
        files.newFolderState.value = typed;
        await files.commitNewFolder();
        expect(files.newFolderState).toBeNull();
        expect(fake.argsOf('create_folder')).toEqual(sent === null ? [] : [{ path: 'Foto', name: sent }]);
        if (sent !== null) expect(flash.text).toBe(`Mappe opprettet: ${sent}`);
    });

    it('keeps a dialog open until its command answers, and closes it with the refusal in the error line', async () => {
        const answer = deferred();
        const { files } = view({ create_folder: () => answer.promise });
        files.openNewFolderDialog();
        files.newFolderState.value = 'a/b';
        const committing = files.commitNewFolder();
        await settle();
        expect([files.newFolderState, files.filesBusy]).toEqual([{ value: 'a/b' }, true]);
        answer.resolve(failWith('Ugyldig mappenavn (kan ikke være tomt eller inneholde skråstrek).'));
        await committing;
        expect([files.newFolderState, files.filesBusy, files.filesError]).toEqual([
            null,
            false,
            'Ugyldig mappenavn (kan ikke være tomt eller inneholde skråstrek).',
        ]);
    });

    it('closes the rename dialog on a failed rename', async () => {
        const { files } = view({ rename_remote: failWith('Finnes allerede') });
        files.openRenameDialog(file('a.txt'));
        files.renameState.value = 'b.txt';
        await files.commitRename();
        expect([files.renameState, files.filesError]).toEqual([null, 'Finnes allerede']);
    });

    it.each([
        [dir('Foto'), 'Slette mappa «Foto» og alt innhold?', { path: 'Foto', isDir: true }],
        [file('Dok/a.txt'), 'Slette fila «a.txt»?', { path: 'Dok/a.txt', isDir: false }],
    ])('asks before deleting %j', async (entry, question, args) => {
        const { fake, files, flash } = view({ 'plugin:dialog|message': 'Ok', delete_remote: null });
        files.contextMenu = { x: 0, y: 0, entry };
        await files.deleteEntry(entry);
        expect(fake.calls.slice(0, 2)).toEqual([
            {
                cmd: 'plugin:dialog|message',
                args: { message: question, title: 'Bekreft sletting', kind: 'warning', buttons: 'OkCancel' },
            },
            { cmd: 'delete_remote', args },
        ]);
        expect(fake.names().slice(2)).toEqual(['list_remote', 'get_activity']);
        expect([files.contextMenu, flash.text]).toEqual([null, `Slettet ${entry.name}`]);
    });

    it('deletes nothing when the question is not confirmed, and shows a refusal', async () => {
        const { fake, files } = view({ 'plugin:dialog|message': 'Cancel' });
        await files.deleteEntry(dir('Sync'));
        expect(fake.names()).toEqual(['plugin:dialog|message']);

        fake.answers['plugin:dialog|message'] = 'Ok';
        fake.answers.delete_remote = failWith('Mappa «Sync» kan ikke slettes.');
        await files.deleteEntry(dir('Sync'));
        expect(files.filesError).toBe('Mappa «Sync» kan ikke slettes.');
    });

    it('closes the menu and both dialogs on Escape', () => {
        const { files } = view();
        files.contextMenu = { x: 0, y: 0, entry: file('a') };
        files.renameState = { entry: file('a'), value: 'a' };
        files.openNewFolderDialog();
        files.closeOverlays();
        expect([files.contextMenu, files.renameState, files.newFolderState]).toEqual([null, null, null]);
    });
});

describe('menuPosition', () => {
    const menu = { width: 160, height: 120 };
    const window = { width: 720, height: 520 };
    it.each([
        ['fits: at the pointer', { x: 100, y: 200 }, { x: 100, y: 200 }],
        ['fits exactly at the bottom-right corner', { x: 560, y: 400 }, { x: 560, y: 400 }],
        ['near the bottom: moved up', { x: 100, y: 500 }, { x: 100, y: 400 }],
        ['near the right edge: moved left', { x: 700, y: 200 }, { x: 560, y: 200 }],
        ['in the bottom-right corner: both', { x: 719, y: 519 }, { x: 560, y: 400 }],
    ])('%s', (_, pointer, want) => {
        expect(menuPosition(pointer, menu, window)).toEqual(want);
    });

    it('keeps the top-left corner of a menu larger than the window inside it', () => {
        expect(
            menuPosition({ x: 50, y: 60 }, { width: 300, height: 300 }, { width: 200, height: 250 }),
        ).toEqual({
            x: 0,
            y: 0,
        });
    });
});

describe('drag-out', () => {
    const staged = { file: '/data/drag-cache/a.txt', icon: '/data/drag-cache/drag-icon.png' };
    const dragStart = () => ({ preventDefault: vi.fn() });

    it('stages an item once for the life of the page, and a drag-out after a press waits for that staging', async () => {
        const staging = deferred();
        const { fake, files } = view({
            stage_for_drag: () => staging.promise,
            'plugin:drag|start_drag': null,
        });
        const entry = file('Dok/a.txt', 1000);
        files.stageEntry(entry);
        expect(files.stagingPath).toBe('Dok/a.txt');
        const event = dragStart();
        const dragging = files.dragOut(event, entry);
        expect(event.preventDefault).toHaveBeenCalled();
        await settle();
        expect(fake.names()).toEqual(['stage_for_drag']);

        staging.resolve(staged);
        await dragging;
        expect(files.stagingPath).toBeNull();
        await files.dragOut(dragStart(), entry);
        expect(fake.argsOf('stage_for_drag')).toEqual([
            { remotePath: 'Dok/a.txt', isDir: false, size: 1000 },
        ]);
        const drags = fake.argsOf('plugin:drag|start_drag');
        expect(drags).toHaveLength(2);
        expect(drags[0]).toMatchObject({ item: [staged.file], image: staged.icon, options: {} });
        expect(drags[0].onEvent).toBe(fake.channels[0]);
    });

    it('stages again after a failure, and shows the failure only to whoever waits for it', async () => {
        const { fake, files } = view({ stage_for_drag: failWith('Ikke innlogget.') });
        const entry = dir('Foto');
        files.stageEntry(entry);
        await settle();
        expect([files.stagingPath, files.filesError]).toEqual([null, '']);

        await files.dragOut(dragStart(), entry);
        expect(files.filesError).toBe('Ikke innlogget.');
        expect(fake.argsOf('stage_for_drag')).toEqual([
            { remotePath: 'Foto', isDir: true, size: -1 },
            { remotePath: 'Foto', isDir: true, size: -1 },
        ]);

        fake.answers.stage_for_drag = staged;
        fake.answers['plugin:drag|start_drag'] = failWith('the pointer is not pressed');
        await files.dragOut(dragStart(), entry);
        expect(files.filesError).toBe('the pointer is not pressed');
    });

    it('marks only the staging started last', async () => {
        const first = deferred();
        const second = deferred();
        const answers = [first, second];
        const { files } = view({ stage_for_drag: () => answers.shift().promise });
        files.stageEntry(file('a.txt'));
        files.stageEntry(file('b.txt'));
        expect(files.stagingPath).toBe('b.txt');
        first.resolve(staged);
        await settle();
        expect(files.stagingPath).toBe('b.txt');
        second.resolve(staged);
        await settle();
        expect(files.stagingPath).toBeNull();
    });
});
