import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, failWith, settle } from '../../tests/fake-native.js';
import { Pictures, isPicture, picturesPath } from './pictures.svelte.js';

const picture = (path, mod_time = '2024-06-01T10:00:00Z') => ({
    name: path.split('/').pop(),
    path,
    is_dir: false,
    size: 1000,
    mod_time,
});
const folder = (path) => ({ name: path.split('/').pop(), path, is_dir: true, size: -1, mod_time: '' });
const thumbOf = ({ path }) => `data:image/png;base64,${path}`;

afterEach(() => {
    vi.restoreAllMocks();
});

function view(answers = {}) {
    const fake = createFakeNative(answers);
    const page = { flash: { show: vi.fn() }, loadActivity: vi.fn() };
    const consoleError = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    const pictures = new Pictures(fake.native, page);
    return { pictures, fake, page, consoleError };
}

describe('which names are pictures', () => {
    it.each([
        ['ferie.JPG', true],
        ['.png', true],
        ['a.jpeg', true],
        ['x.Webp', true],
        ['scan.bmp', true],
        ['anim.gif', true],
        ['notes.txt', false],
        ['arkiv.tar.gz', false],
        ['png', false],
        ['bilde.', false],
        ['bilde.png.txt', false],
    ])('%s → %s', (name, shown) => {
        expect(isPicture(name)).toBe(shown);
    });
});

describe('folder paths and crumbs', () => {
    it.each([
        ['', 'Bilder'],
        ['/', 'Bilder'],
        ['/Ferie/', 'Bilder/Ferie'],
        ['\\Ferie\\2024\\', 'Bilder/Ferie\\2024'],
        ['Ferie/2024', 'Bilder/Ferie/2024'],
    ])('picturesPath(%j) is %j', (sub, path) => {
        expect(picturesPath(sub)).toBe(path);
    });

    it('names "Bilder" first, then each part of the sub path', () => {
        const { pictures } = view();
        expect(pictures.pictureCrumbs()).toEqual([{ label: 'Bilder', path: '' }]);
        pictures.picturesSub = 'Ferie/2024';
        expect(pictures.pictureCrumbs()).toEqual([
            { label: 'Bilder', path: '' },
            { label: 'Ferie', path: 'Ferie' },
            { label: '2024', path: 'Ferie/2024' },
        ]);
    });

    it('goes up one level, and nowhere from the top', async () => {
        const { pictures, fake } = view({ list_remote: [] });
        pictures.picturesSub = 'Ferie/2024';
        await pictures.picturesUp();
        expect(fake.calls).toEqual([{ cmd: 'list_remote', args: { path: 'Bilder/Ferie' } }]);
        expect(pictures.picturesSub).toBe('Ferie');
        await pictures.picturesUp();
        await pictures.picturesUp();
        expect(fake.calls.map((call) => call.args.path)).toEqual(['Bilder/Ferie', 'Bilder']);
    });

    it('opens a folder tile below the folder shown', async () => {
        const { pictures, fake } = view({ list_remote: [] });
        await pictures.openSubfolder(folder('Bilder/Ferie'));
        await pictures.openSubfolder(folder('Bilder/Ferie/2024'));
        expect(fake.calls.map((call) => call.args.path)).toEqual(['Bilder/Ferie', 'Bilder/Ferie/2024']);
        expect(pictures.picturesSub).toBe('Ferie/2024');
    });
});

describe('the tab', () => {
    it('makes sure of the folder and lists it on the first visit only', async () => {
        const { pictures, fake } = view({
            ensure_pictures_dir: null,
            list_remote: [folder('Bilder/Ferie'), picture('Bilder/a.png')],
            image_thumb: thumbOf,
        });
        await pictures.openPicturesTab();
        expect(fake.calls).toEqual([
            { cmd: 'ensure_pictures_dir', args: {} },
            { cmd: 'list_remote', args: { path: 'Bilder' } },
            { cmd: 'image_thumb', args: { path: 'Bilder/a.png', modTime: '2024-06-01T10:00:00Z' } },
        ]);
        expect(pictures.picturesBusy).toBe(false);

        fake.reset();
        await pictures.openPicturesTab();
        expect(fake.calls).toEqual([]);
    });

    it('shows a failed set-up and tries again at the next visit', async () => {
        const answers = { ensure_pictures_dir: failWith('Ikke innlogget.') };
        const { pictures, fake } = view(answers);
        await pictures.openPicturesTab();
        expect(pictures.picturesError).toBe('Ikke innlogget.');
        expect(pictures.picturesBusy).toBe(false);
        expect(pictures.pictures).toEqual([]);
        expect(fake.names()).toEqual(['ensure_pictures_dir']);

        answers.ensure_pictures_dir = null;
        answers.list_remote = [];
        await pictures.openPicturesTab();
        expect(fake.names()).toEqual(['ensure_pictures_dir', 'ensure_pictures_dir', 'list_remote']);
        expect(pictures.picturesError).toBe('');
    });
});

describe('listing', () => {
    it('keeps folders and pictures in the order given', async () => {
        const listed = [
            folder('Bilder/Ferie'),
            picture('Bilder/b.JPG'),
            picture('Bilder/notes.txt'),
            picture('Bilder/.png'),
            picture('Bilder/arkiv.tar.gz'),
        ];
        const { pictures } = view({ list_remote: listed, image_thumb: thumbOf });
        await pictures.listPictures('');
        expect(pictures.pictures.map((entry) => entry.name)).toEqual(['Ferie', 'b.JPG', '.png']);
    });

    it('fetches only the missing thumbnails, one after another, in grid order', async () => {
        const listed = Array.from({ length: 20 }, (_, i) => picture(`Bilder/p${i}.jpg`));
        const { pictures, fake } = view({ list_remote: listed });
        const open = fake.hold('image_thumb');
        for (const i of [0, 3, 4, 10, 19]) pictures.thumbCache.set(`Bilder/p${i}.jpg`, `cached ${i}`);

        const listing = pictures.listPictures('');
        const fetched = [];
        for (;;) {
            await settle();
            if (open.length === 0) break;
            // Never a second request while one is unanswered.
            expect(open).toHaveLength(1);
            fetched.push(open[0].args.path);
            open[0].resolve(`thumb ${open[0].args.path}`);
        }
        await listing;

        const missing = [1, 2, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18].map((i) => `Bilder/p${i}.jpg`);
        expect(fetched).toEqual(missing);
        expect(pictures.thumbCache.get('Bilder/p3.jpg')).toBe('cached 3');
        expect(pictures.thumbCache.get('Bilder/p18.jpg')).toBe('thumb Bilder/p18.jpg');
        expect(pictures.picturesBusy).toBe(false);
    });

    it('asks again for a thumbnail that failed, at the next listing', async () => {
        const answers = {
            list_remote: [picture('Bilder/ok.png'), picture('Bilder/broken.jpg')],
            image_thumb: ({ path }) =>
                path === 'Bilder/broken.jpg'
                    ? failWith('Kunne ikke tolke bildet: not a JPEG')
                    : thumbOf({ path }),
        };
        const { pictures, fake, consoleError } = view(answers);
        await pictures.listPictures('');
        expect(pictures.thumbCache.has('Bilder/broken.jpg')).toBe(false);
        expect(consoleError).toHaveBeenCalledWith(
            'Thumbnail (broken.jpg):',
            'Kunne ikke tolke bildet: not a JPEG',
        );
        expect(pictures.picturesError).toBe('');

        fake.reset();
        await pictures.listPictures('');
        expect(fake.calls.filter((call) => call.cmd === 'image_thumb').map((call) => call.args.path)).toEqual(
            ['Bilder/broken.jpg'],
        );
    });

    it('keeps the grid and the folder when a listing fails', async () => {
        const answers = { list_remote: [picture('Bilder/Ferie/a.png')], image_thumb: thumbOf };
        const { pictures } = view(answers);
        await pictures.listPictures('Ferie');
        answers.list_remote = failWith('directory not found');
        await pictures.listPictures('Ferie/borte');
        expect(pictures.picturesError).toBe('directory not found');
        expect(pictures.picturesSub).toBe('Ferie');
        expect(pictures.pictures.map((entry) => entry.path)).toEqual(['Bilder/Ferie/a.png']);
        expect(pictures.picturesBusy).toBe(false);
    });

    it('lets an earlier thumbnail loop run on while a newer listing is shown', async () => {
        const { pictures, fake } = view();
        const listings = fake.hold('list_remote');
        const thumbnails = fake.hold('image_thumb');
        const first = pictures.listPictures('');
        await settle();
        listings[0].resolve([picture('Bilder/a.png'), picture('Bilder/b.png')]);
        await settle();
        const second = pictures.listPictures('Ferie');
        await settle();
        listings[0].resolve([picture('Bilder/Ferie/c.png')]);
        await settle();
        expect(pictures.pictures.map((entry) => entry.name)).toEqual(['c.png']);

        // Both loops are waiting for one thumbnail each.
        expect(thumbnails.map((call) => call.args.path)).toEqual(['Bilder/a.png', 'Bilder/Ferie/c.png']);
        thumbnails[1].resolve('thumb c');
        await second;
        // The first run that ends clears the busy mark, though the other is still fetching.
        expect(pictures.picturesBusy).toBe(false);

        thumbnails[0].resolve('thumb a');
        await settle();
        thumbnails[0].resolve('thumb b');
        await first;
        expect([...pictures.thumbCache.keys()]).toEqual([
            'Bilder/Ferie/c.png',
            'Bilder/a.png',
            'Bilder/b.png',
        ]);
        expect(pictures.pictures.map((entry) => entry.name)).toEqual(['c.png']);
    });
});

describe('the lightbox', () => {
    const a = picture('Bilder/a.jpg');
    const b = picture('Bilder/b.jpg');

    // Picture A opened and closed, then B opened; both answers are still to come.
    async function aThenB() {
        const { pictures, fake } = view();
        const open = fake.hold('image_full');
        pictures.openLightbox(a);
        pictures.closeLightbox();
        pictures.openLightbox(b);
        await settle();
        return { pictures, forA: open[0], forB: open[1] };
    }

    it('opens at once and shows the picture when it comes; every opening asks again', async () => {
        const { pictures, fake } = view({ image_full: ({ path }) => `data:image/jpeg;base64,${path}` });
        const opening = pictures.openLightbox(a);
        expect(pictures.lightbox).toEqual({ entry: a, url: null });
        await opening;
        expect(pictures.lightbox).toEqual({ entry: a, url: 'data:image/jpeg;base64,Bilder/a.jpg' });
        pictures.closeLightbox();
        expect(pictures.lightbox).toBe(null);
        await pictures.openLightbox(a);
        expect(fake.names()).toEqual(['image_full', 'image_full']);
    });

    it("drops the answer for a picture that is no longer shown and shows the newer one's", async () => {
        const { pictures, forA, forB } = await aThenB();
        forA.resolve('url of a');
        await settle();
        expect(pictures.lightbox).toEqual({ entry: b, url: null });
        forB.resolve('url of b');
        await settle();
        expect(pictures.lightbox).toEqual({ entry: b, url: 'url of b' });
    });

    it('stays closed when the answer comes after closing', async () => {
        const { pictures, fake } = view();
        const open = fake.hold('image_full');
        pictures.openLightbox(a);
        pictures.closeLightbox();
        await settle();
        open[0].resolve('url of a');
        await settle();
        expect(pictures.lightbox).toBe(null);
    });

    it('closes on a failure for the picture shown; a failure for another leaves it open', async () => {
        const { pictures, forA, forB } = await aThenB();
        forA.reject('file not found: a.jpg');
        await settle();
        expect(pictures.picturesError).toBe('file not found: a.jpg');
        expect(pictures.lightbox).toEqual({ entry: b, url: null });

        forB.reject('Ikke innlogget.');
        await settle();
        expect(pictures.picturesError).toBe('Ikke innlogget.');
        expect(pictures.lightbox).toBe(null);
    });
});

describe('uploads', () => {
    it.each([
        [1, 'Lastet opp 1 bilde'],
        [2, 'Lastet opp 2 bilder'],
        [0, 'Lastet opp 0 bilder'],
    ])('%i uploaded reads %j, lists the folder again, then loads the history', async (count, text) => {
        const { pictures, fake, page } = view({ upload_files: count, list_remote: [] });
        pictures.picturesSub = 'Ferie';
        await pictures.uploadPictures(['/home/me/a.png']);
        expect(fake.calls).toEqual([
            { cmd: 'upload_files', args: { localPaths: ['/home/me/a.png'], remoteDir: 'Bilder/Ferie' } },
            { cmd: 'list_remote', args: { path: 'Bilder/Ferie' } },
        ]);
        expect(page.flash.show).toHaveBeenCalledWith(text);
        expect(page.loadActivity).toHaveBeenCalledTimes(1);
        expect(pictures.picturesBusy).toBe(false);
    });

    it('uploads a dropped file that is no picture, which the grid then leaves out', async () => {
        const { pictures, fake } = view({
            upload_files: 1,
            list_remote: [picture('Bilder/a.png'), picture('Bilder/notes.txt')],
            image_thumb: thumbOf,
        });
        await pictures.uploadPictures(['/home/me/notes.txt']);
        expect(fake.calls[0].args.localPaths).toEqual(['/home/me/notes.txt']);
        expect(pictures.pictures.map((entry) => entry.name)).toEqual(['a.png']);
    });

    it('shows a failed upload and leaves the success line and the history alone', async () => {
        const { pictures, fake, page } = view({
            upload_files: failWith('Finnes ikke: /home/me/borte.png'),
        });
        pictures.picturesError = 'en gammel feil';
        await pictures.uploadPictures(['/home/me/borte.png']);
        expect(pictures.picturesError).toBe('Finnes ikke: /home/me/borte.png');
        expect(fake.names()).toEqual(['upload_files']);
        expect(page.flash.show).not.toHaveBeenCalled();
        expect(page.loadActivity).not.toHaveBeenCalled();
        expect(pictures.picturesBusy).toBe(false);
    });

    it('offers pictures only in the dialog, and a cancelled dialog calls nothing', async () => {
        const { pictures, fake } = view({ upload_files: 1, list_remote: [] });
        const dialogs = fake.hold('plugin:dialog|open');
        const picking = pictures.pickAndUploadPictures();
        await settle();
        expect(fake.calls).toEqual([
            {
                cmd: 'plugin:dialog|open',
                args: {
                    options: {
                        multiple: true,
                        filters: [
                            { name: 'Bilder', extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp'] },
                        ],
                    },
                },
            },
        ]);
        dialogs[0].resolve(null);
        await picking;
        expect(fake.names()).toEqual(['plugin:dialog|open']);

        fake.reset();
        const again = pictures.pickAndUploadPictures();
        await settle();
        dialogs[0].resolve('/home/me/én.png');
        await again;
        expect(fake.argsOf('upload_files')).toEqual([
            { localPaths: ['/home/me/én.png'], remoteDir: 'Bilder' },
        ]);
    });
});
