import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { MainPage } from '../../main/page.svelte.js';
import { createFakeNative, failWith, settle } from '../../tests/fake-native.js';
import Lightbox from './Lightbox.svelte';
import PicturesView from './PicturesView.svelte';

const HINT = 'Tips: dra bilder inn i vinduet for å laste dem opp hit. Klikk et bilde for å se det stort.';
const EMPTY = 'Ingen bilder her ennå. Dra bilder hit, eller bruk «Last opp …».';
const entry = (path, isDir = false) => ({
    name: path.split('/').at(-1),
    path,
    is_dir: isDir,
    size: isDir ? -1 : 2048,
    mod_time: '2024-05-01T10:00:00Z',
});

let components = [];

// The view and the lightbox on a page of their own; the tab's first visit is made with `answers`.
async function render(answers) {
    const fake = createFakeNative({ ensure_pictures_dir: null, get_activity: [], ...answers });
    const page = new MainPage(fake.native);
    components.push(mount(PicturesView, { target: document.body, props: { page } }));
    components.push(mount(Lightbox, { target: document.body, props: { pictures: page.pictures } }));
    page.selectTab('bilder');
    await settle();
    flushSync();
    return { fake, page, pictures: page.pictures };
}

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const text = (element) => element?.textContent.replace(/\s+/g, ' ').trim();
const classes = (element) => [...element.classList].filter((name) => !name.startsWith('svelte-'));
const icon = (element) => element.querySelector('svg')?.getAttribute('width');

afterEach(() => {
    for (const component of components) unmount(component);
    components = [];
    document.body.innerHTML = '';
});

describe('PicturesView', () => {
    it('draws folders and pictures as tiles, thumbnails where they came and placeholders where not', async () => {
        await render({
            list_remote: [entry('Bilder/Ferie', true), entry('Bilder/a.png'), entry('Bilder/b.jpg')],
            image_thumb: ({ path }) =>
                path === 'Bilder/a.png' ? 'data:image/png;base64,QQ==' : failWith('feil'),
        });
        const card = $('section.card');
        expect([...card.children].map((child) => classes(child).join(' '))).toEqual([
            'card-head',
            'crumbrow',
            'gallery',
            'hint',
        ]);
        expect([
            text($('.card-head h2')),
            text($('.card-head .ghost')),
            icon($('.card-head .ghost')),
        ]).toEqual(['Bilder', 'Last opp …', '15']);
        expect($$('.crumbs .crumb').map(text)).toEqual(['Bilder']);
        expect($('.galup')).toBeNull();
        expect(text($('.hint'))).toBe(HINT);

        const [folder, shown, waiting] = $$('.gallery > *');
        expect([folder.tagName, classes(folder), icon(folder), text(folder.querySelector('.gname'))]).toEqual(
            ['BUTTON', ['gtile', 'gfolder'], '40', 'Ferie'],
        );
        expect(classes(folder.querySelector('svg'))).toContain('ic-folder');
        const img = shown.querySelector('img');
        expect([classes(shown), shown.title, img.getAttribute('src'), img.alt, text(shown)]).toEqual([
            ['gtile'],
            'a.png',
            'data:image/png;base64,QQ==',
            'a.png',
            'a.png',
        ]);
        expect([
            waiting.querySelector('img'),
            icon(waiting.querySelector('.gloading')),
            waiting.title,
        ]).toEqual([null, '26', 'b.jpg']);
    });

    it.each([
        ['while the first listing runs', () => new Promise(() => {}), 'Laster …'],
        ['when the folder has no pictures', [entry('Bilder/notat.txt')], EMPTY],
    ])('shows one line %s', async (_, listing, line) => {
        await render({ list_remote: listing });
        expect($$('p.muted.pad').map(text)).toEqual([line]);
        expect($('.gallery')).toBeNull();
    });

    it('shows a failure after "⚠️ ", and the success line', async () => {
        const { page } = await render({ ensure_pictures_dir: failWith('Ikke innlogget.') });
        page.flash.show('Lastet opp 2 bilder');
        flushSync();
        expect([text($('p.err')), text($('p.ok'))]).toEqual(['⚠️ Ikke innlogget.', 'Lastet opp 2 bilder']);
        expect(text($('p.muted.pad'))).toBe(EMPTY);
    });

    it('goes into a folder by its tile, back by a crumb and by ".."', async () => {
        const { fake } = await render({
            list_remote: ({ path }) =>
                path === 'Bilder' ? [entry('Bilder/Ferie', true)] : [entry(`${path}/2024`, true)],
        });
        $('.gfolder').click();
        await settle();
        flushSync();
        $('.gfolder').click();
        await settle();
        flushSync();
        expect($$('.crumbs > *').map(text)).toEqual(['Bilder', '/', 'Ferie', '/', '2024']);
        const up = $('.galup');
        expect([classes(up), text(up), icon(up)]).toEqual([['frow', 'up', 'galup'], '..', '16']);

        up.click();
        await settle();
        $$('.crumbs .crumb')[0].click();
        await settle();
        expect(fake.argsOf('list_remote').map((args) => args.path)).toEqual([
            'Bilder',
            'Bilder/Ferie',
            'Bilder/Ferie/2024',
            'Bilder/Ferie',
            'Bilder',
        ]);
    });

    it('keeps the upload button disabled while the thumbnails load', async () => {
        const { fake } = await render({ list_remote: [entry('Bilder/a.png')] });
        expect($('.card-head .ghost').disabled).toBe(false);
        const thumbnails = fake.hold('image_thumb');
        $$('.crumbs .crumb')[0].click();
        await settle();
        flushSync();
        expect($('.card-head .ghost').disabled).toBe(true);
        thumbnails[0].resolve('data:image/png;base64,QQ==');
        await settle();
        flushSync();
        expect($('.card-head .ghost').disabled).toBe(false);
    });

    it('shows names with markup as text', async () => {
        await render({
            list_remote: [entry('Bilder/<img src=x onerror=alert(1)>.png')],
            image_thumb: failWith('x'),
        });
        expect($('.gallery img')).toBeNull();
        expect(text($('.gname'))).toBe('<img src=x onerror=alert(1)>.png');
    });
});

describe('Lightbox', () => {
    it('opens with the loading line, shows the picture, and closes on the overlay and the button only', async () => {
        const { fake, pictures } = await render({
            list_remote: [entry('Bilder/a.png')],
            image_thumb: 'data:,',
        });
        const full = fake.hold('image_full');
        $('.gtile').click();
        flushSync();
        expect([text($('.lb-loading')), text($('.lb-caption'))]).toEqual(['Laster bilde …', 'a.png']);
        const close = $('.lb-close');
        expect([close.title, icon(close)]).toEqual(['Lukk', '22']);

        full[0].resolve('data:image/png;base64,QUJD');
        await settle();
        flushSync();
        const img = $('.lb-img');
        expect([img.getAttribute('src'), img.alt, $('.lb-loading')]).toEqual([
            'data:image/png;base64,QUJD',
            'a.png',
            null,
        ]);
        img.click();
        flushSync();
        expect($('.lb-overlay')).not.toBeNull();

        for (const target of ['.lb-overlay', '.lb-close', '.lb-caption']) {
            pictures.lightbox = { entry: entry('Bilder/a.png'), url: 'data:,' };
            flushSync();
            $(target).click();
            flushSync();
            expect($('.lb-overlay')).toBeNull();
        }
    });

    it('holds the focus on its close button while open and gives it back to the tile', async () => {
        const { fake, pictures } = await render({
            list_remote: [entry('Bilder/a.png')],
            image_thumb: 'data:,',
        });
        fake.hold('image_full');
        const tile = $('.gtile');
        tile.focus();
        tile.click();
        flushSync();
        const close = $('.lb-close');
        expect(document.activeElement).toBe(close);
        const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
        close.dispatchEvent(tab);
        expect([tab.defaultPrevented, document.activeElement]).toEqual([true, close]);

        pictures.closeLightbox();
        flushSync();
        expect(document.activeElement).toBe(tile);
    });
});
