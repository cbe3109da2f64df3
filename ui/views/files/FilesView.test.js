import { flushSync } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { MainPage } from '../../main/page.svelte.js';
import { $, $$, classes, icon, mountInBody, text, unmountAll } from '../../tests/dom.js';
import { createFakeNative, deferred, settle } from '../../tests/fake-native.js';
import FilesOverlays from './FilesOverlays.svelte';
import FilesView from './FilesView.svelte';

const HINT =
    'Tips: dra filer/mapper inn for å laste opp — eller dra en fil eller mappe ut til Explorer/skrivebord for å hente den ned.';
const entry = (path, isDir, size = isDir ? -1 : 1280) => ({
    name: path.split('/').at(-1),
    path,
    is_dir: isDir,
    size,
    mod_time: '2024-05-01T10:00:00Z',
});

// The view and its overlays on a page of their own, with the folder `path` listed as `rows`.
async function render(path, rows, answers = {}) {
    const fake = createFakeNative({ list_remote: rows, get_activity: [], ...answers });
    const page = new MainPage(fake.native);
    await page.files.openFolder(path);
    fake.reset();
    mountInBody(FilesView, { page });
    mountInBody(FilesOverlays, { files: page.files });
    flushSync();
    return { fake, page, files: page.files };
}

afterEach(unmountAll);

describe('FilesView', () => {
    it('draws the card at the root: heading, buttons, crumbs, rows and the hint, without an up row', async () => {
        await render('', [entry('Foto', true), entry('a.txt', false, 1280)]);
        const card = $('section.card');
        expect([...card.children].map((child) => classes(child).join(' '))).toEqual([
            'card-head',
            'crumbrow',
            'filelist',
            'hint',
        ]);
        expect([
            text($('.card-head h2')),
            text($('.card-head .ghost')),
            icon($('.card-head .ghost')),
        ]).toEqual(['Min Disk', 'Last opp …', '15']);
        expect(classes($('.crumbrow > button'))).toEqual(['btn', 'ghost', 'small']);
        expect([text($('.crumbrow > button')), icon($('.crumbrow > button'))]).toEqual(['Ny mappe', '15']);
        expect($$('.crumbs .crumb').map(text)).toEqual(['Min sky']);
        expect($$('.crumbs .sep')).toEqual([]);
        expect($('.frow.up')).toBeNull();
        expect(text($('.hint'))).toBe(HINT);

        const [folder, file] = $$('.filelist .frow');
        const name = folder.querySelector('.name');
        expect([name.tagName, classes(name), name.draggable, name.title, text(name), icon(name)]).toEqual([
            'BUTTON',
            ['name', 'dir', 'file-drag'],
            true,
            'Klikk for å åpne · dra ut til Explorer for å hente hele mappa',
            'Foto',
            '16',
        ]);
        expect(classes(name.querySelector('svg'))).toContain('ic-folder');
        expect(text(folder.querySelector('.size'))).toBe('');
        expect(folder.querySelector('.dl')).toBeNull();

        const fileName = file.querySelector('.name');
        expect([
            fileName.tagName,
            classes(fileName),
            fileName.draggable,
            fileName.title,
            text(fileName),
        ]).toEqual([
            'SPAN',
            ['name', 'file-drag'],
            true,
            'Dra ut til Explorer/skrivebord — eller bruk nedlastingsknappen',
            'a.txt',
        ]);
        expect(classes(fileName.querySelector('svg'))).toContain('ic-file');
        expect(text(file.querySelector('.size'))).toBe('1.3 KiB');
        const download = file.querySelector('.dl');
        expect([download.title, icon(download), download.disabled]).toEqual(['Last ned', '15', false]);
    });

    it('shows crumbs with separators and an up row in a sub folder', async () => {
        const { fake } = await render('Foto/2024', [entry('Foto/2024/jul.png', false)]);
        expect($$('.crumbs > *').map((element) => [classes(element)[0], text(element)])).toEqual([
            ['crumb', 'Min sky'],
            ['sep', '/'],
            ['crumb', 'Foto'],
            ['sep', '/'],
            ['crumb', '2024'],
        ]);
        const up = $('.filelist > .frow.up');
        expect([up.tagName, text(up), icon(up), up === $('.filelist').firstElementChild]).toEqual([
            'BUTTON',
            '..',
            '16',
            true,
        ]);
        up.click();
        $$('.crumb')[1].click();
        expect(fake.argsOf('list_remote')).toEqual([{ path: 'Foto' }, { path: 'Foto' }]);
    });

    it('reads "Laster …" only while nothing is listed yet, and the empty line for an empty folder', async () => {
        const listing = deferred();
        const listings = [[], listing.promise, new Promise(() => {})];
        const { files } = await render('', [], { list_remote: () => listings.shift() });
        expect($$('.filelist p').map((p) => [classes(p).join(' '), text(p)])).toEqual([
            ['muted pad', 'Tom mappe. Dra filer hit, eller bruk «Last opp …».'],
        ]);
        files.openFolder('');
        flushSync();
        expect(text($('.filelist p'))).toBe('Laster …');
        expect($('.card-head .ghost').disabled).toBe(true);
        listing.resolve([entry('a.txt', false)]);
        await settle();
        flushSync();

        files.openFolder('');
        flushSync();
        expect([$('.filelist p'), $$('.frow').length]).toEqual([null, 1]);
    });

    it('shows the error and success lines as text', async () => {
        const { page, files } = await render('', [{ ...entry('fet.txt', false), name: '<b>fet</b>.txt' }]);
        files.filesError = '<i>Ikke innlogget.</i>';
        page.flash.text = 'Slettet <b>x</b>';
        flushSync();
        expect([text($('p.err')), text($('p.ok'))]).toEqual([
            '⚠️ <i>Ikke innlogget.</i>',
            'Slettet <b>x</b>',
        ]);
        expect(text($('.frow .name'))).toBe('<b>fet</b>.txt');
        expect($$('section i, section b')).toEqual([]);
        expect($('p.err').nextElementSibling).toBe($('p.ok'));
    });

    it('stages a file on any press of its name and marks it while the staging runs', async () => {
        const staging = deferred();
        const { fake } = await render('', [entry('a.txt', false)], { stage_for_drag: () => staging.promise });
        const name = $('.frow .name');
        name.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 2 }));
        flushSync();
        expect(fake.argsOf('stage_for_drag')).toEqual([{ remotePath: 'a.txt', isDir: false, size: 1280 }]);
        expect([classes(name).includes('staging'), text($('.frow .size'))]).toEqual([true, 'forbereder …']);
        name.click();
        expect(fake.names()).toEqual(['stage_for_drag']);

        staging.resolve({ file: '/c/a.txt', icon: '/c/drag-icon.png' });
        await settle();
        flushSync();
        expect([classes(name).includes('staging'), text($('.frow .size'))]).toEqual([false, '1.3 KiB']);
    });

    it('opens a folder on a click, and a drag start of a row turns into a native drag', async () => {
        const { fake } = await render('', [entry('Foto', true)], {
            stage_for_drag: { file: '/c/Foto', icon: '/c/drag-icon.png' },
            'plugin:drag|start_drag': null,
        });
        const drag = new Event('dragstart', { bubbles: true, cancelable: true });
        $('.frow .name').dispatchEvent(drag);
        expect(drag.defaultPrevented).toBe(true);
        await settle();
        expect(fake.names()).toEqual(['stage_for_drag', 'plugin:drag|start_drag']);
        $('.frow .name').click();
        expect(fake.argsOf('list_remote')).toEqual([{ path: 'Foto' }]);
    });

    it('draws only the first rows of a long folder, with the space of the others below them', async () => {
        const rows = Array.from({ length: 1_000 }, (_, i) =>
            entry(`fil-${String(i).padStart(4, '0')}.txt`, false),
        );
        await render('', rows);
        const drawn = $$('.filelist .frow');
        expect([drawn.length, text(drawn[0].querySelector('.label'))]).toEqual([40, 'fil-0000.txt']);
        expect($('.filelist').lastElementChild.style.height).toBe(`${960 * 34}px`);
    });

    it('offers "Last ned" in the context menu for files only, at the pointer', async () => {
        await render('', [entry('Foto', true), entry('a.txt', false)]);
        const rightClick = (row, x, y) => {
            const event = new MouseEvent('contextmenu', {
                bubbles: true,
                cancelable: true,
                clientX: x,
                clientY: y,
            });
            row.dispatchEvent(event);
            flushSync();
            return event;
        };
        const [folder, file] = $$('.filelist .frow');
        expect(rightClick(folder, 10, 20).defaultPrevented).toBe(true);
        expect($$('.ctx-menu button').map((b) => [text(b), icon(b), classes(b).join(' ')])).toEqual([
            ['Gi nytt navn', '14', ''],
            ['Slett', '14', 'ctx-danger'],
        ]);
        $('.ctx-overlay').click();
        flushSync();
        expect($('.ctx-menu')).toBeNull();

        rightClick(file, 300, 400);
        const menu = $('.ctx-menu');
        expect([menu.style.left, menu.style.top]).toEqual(['300px', '400px']);
        expect($$('.ctx-menu button').map(text)).toEqual(['Last ned', 'Gi nytt navn', 'Slett']);
        const overlayMenu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        $('.ctx-overlay').dispatchEvent(overlayMenu);
        flushSync();
        expect([overlayMenu.defaultPrevented, $('.ctx-menu')]).toEqual([true, null]);
    });

    it('renames through the dialog: the name selected, Enter saves, the overlay cancels', async () => {
        const { fake } = await render('', [entry('notat.txt', false)], { rename_remote: null });
        $('.frow').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
        flushSync();
        $$('.ctx-menu button')[1].click();
        flushSync();
        expect($('.ctx-menu')).toBeNull();
        const dialog = $('.modal');
        expect([
            dialog.getAttribute('role'),
            dialog.getAttribute('aria-modal'),
            text(dialog.querySelector('h3')),
        ]).toEqual(['dialog', 'true', 'Gi nytt navn']);
        const input = dialog.querySelector('input');
        expect([
            input.value,
            input.hasAttribute('placeholder'),
            input.getAttribute('spellcheck'),
            document.activeElement === input,
        ]).toEqual(['notat.txt', false, 'false', true]);
        expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'notat.txt'.length]);
        expect($$('.modal-actions button').map((b) => [text(b), classes(b).includes('ghost')])).toEqual([
            ['Avbryt', true],
            ['Lagre', false],
        ]);

        input.value = 'plan.txt';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await settle();
        flushSync();
        expect(fake.argsOf('rename_remote')).toEqual([{ path: 'notat.txt', newName: 'plan.txt' }]);
        expect($('.modal')).toBeNull();
    });

    it('opens the new-folder dialog empty, and closes it from the overlay without a command', async () => {
        const { fake } = await render('', []);
        $('.crumbrow > button').click();
        flushSync();
        const input = $('.modal input');
        expect([text($('.modal h3')), input.placeholder, input.value]).toEqual(['Ny mappe', 'Mappenavn', '']);
        expect($$('.modal-actions button').map(text)).toEqual(['Avbryt', 'Opprett']);
        $('.modal-overlay').click();
        flushSync();
        expect([$('.modal'), fake.names()]).toEqual([null, []]);
    });
});

describe('the overlays and the keyboard', () => {
    const press = (key, options = {}) => {
        const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
        document.activeElement.dispatchEvent(event);
        flushSync();
        return event;
    };
    // The Menu key on the focused element: its context menu.
    const menuKey = () => {
        document.activeElement.dispatchEvent(
            new MouseEvent('contextmenu', { bubbles: true, cancelable: true }),
        );
        flushSync();
    };

    it('opens the menu on its first item, walks it with the arrow keys and gives the focus back', async () => {
        const { files } = await render('', [entry('a.txt', false)]);
        const opener = $('.frow .dl');
        opener.focus();
        menuKey();
        expect(text(document.activeElement)).toBe('Last ned');
        const walked = ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Home', 'End', 'Tab'].map((key) => {
            press(key);
            return text(document.activeElement);
        });
        expect(walked).toEqual([
            'Gi nytt navn',
            'Slett',
            'Last ned',
            'Slett',
            'Last ned',
            'Slett',
            'Last ned',
        ]);

        files.closeOverlays();
        flushSync();
        expect([$('.ctx-menu'), document.activeElement]).toEqual([null, opener]);
    });

    it('keeps Tab inside the rename dialog and gives the focus back to the row the menu was opened on', async () => {
        await render('', [entry('a.txt', false)]);
        const opener = $('.frow .dl');
        opener.focus();
        menuKey();
        press('ArrowDown');
        document.activeElement.click();
        flushSync();
        const [input, cancel, save] = [$('.modal input'), ...$$('.modal-actions button')];
        expect(document.activeElement).toBe(input);
        expect([press('Tab', { shiftKey: true }).defaultPrevented, document.activeElement]).toEqual([
            true,
            save,
        ]);
        expect([press('Tab').defaultPrevented, document.activeElement]).toEqual([true, input]);
        press('Tab');
        expect([press('Tab').defaultPrevented, document.activeElement]).toEqual([true, save]);
        // Shift+Tab as X may send it: the Tab key under an unidentified name.
        press('Unidentified', { code: 'Tab', shiftKey: true });
        expect(document.activeElement).toBe(cancel);

        cancel.click();
        flushSync();
        expect([$('.modal'), document.activeElement]).toEqual([null, opener]);
    });

    it('gives the focus back to "Ny mappe" when its dialog closes by Escape', async () => {
        const { files } = await render('', []);
        const opener = $('.crumbrow > button');
        opener.focus();
        opener.click();
        flushSync();
        expect(document.activeElement).toBe($('.modal input'));
        files.closeOverlays();
        flushSync();
        expect(document.activeElement).toBe(opener);
    });
});
