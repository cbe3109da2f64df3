// The pictures tab: a thumbnail grid of the storage's "Bilder" folder and its sub folders, the picture shown
// large, and uploads into the folder shown. The view's state lives as long as the page; so do the thumbnails
// fetched for it, so a folder visited again costs one listing and no thumbnail it already has.
import { SvelteMap } from 'svelte/reactivity';
import { crumbsOf, parentOf } from '$shared/format.js';
import { errorText } from '$shared/errors.js';
import { runOperation } from '$shared/operation.js';
import { objectUrlOf } from './object_url.js';

export const PICTURES_DIR = 'Bilder';
export const PICTURE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp'];

// Whether a file name is shown as a picture: by its extension alone, in any case. A name without a dot, or
// whose only dot starts it, has none worth the name (".png" counts: its extension is "png").
export function isPicture(name) {
    const dot = name.lastIndexOf('.');
    return dot >= 0 && PICTURE_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

function trimSeparators(path) {
    return path.replace(/^[/\\]+|[/\\]+$/g, '');
}

// The remote path of a folder below the pictures folder ("" is the pictures folder itself).
export function picturesPath(sub) {
    const inner = trimSeparators(sub);
    return inner === '' ? PICTURES_DIR : `${PICTURES_DIR}/${inner}`;
}

export class Pictures {
    picturesSub = $state('');
    pictures = $state.raw([]);
    picturesBusy = $state(false);
    picturesError = $state('');
    picturesEnsured = false;
    // Path → the thumbnail's address (its data URL's bytes as an object URL); a tile shows its picture as soon as
    // its entry is set.
    thumbCache = new SvelteMap();
    lightbox = $state.raw(null);

    #native;
    #flash;
    #loadActivity;
    #lines = {
        busy: (flag) => (this.picturesBusy = flag),
        error: (text) => (this.picturesError = text),
    };

    // `flash` is the page's success line; `loadActivity` reloads the history.
    constructor(native, { flash, loadActivity }) {
        this.#native = native;
        this.#flash = flash;
        this.#loadActivity = loadActivity;
    }

    // "Bilder" for the pictures folder, then one crumb per part of the folder shown (its path is a sub path).
    pictureCrumbs() {
        return crumbsOf(PICTURES_DIR, this.picturesSub);
    }

    // The tab button (the page shows the tab first). The first visit makes sure the folder exists and lists
    // it; later visits show what was shown last.
    async openPicturesTab() {
        if (this.picturesEnsured) return;
        await runOperation(this.#lines, async () => {
            await this.#native.invokeCommand('ensure_pictures_dir');
            this.picturesEnsured = true;
            await this.listPictures('');
        });
    }

    // Lists a folder below the pictures folder, then fetches the thumbnails it lacks one at a time, in
    // grid order. A newer listing does not stop this loop: it runs to its end and keeps filling the cache.
    async listPictures(sub) {
        await runOperation(this.#lines, async () => {
            const listed = await this.#native.invokeCommand('list_remote', { path: picturesPath(sub) });
            const shown = listed.filter((entry) => entry.is_dir || isPicture(entry.name));
            this.pictures = shown;
            this.picturesSub = sub;
            for (const entry of shown) {
                if (entry.is_dir || this.thumbCache.has(entry.path)) continue;
                try {
                    const url = await this.#native.invokeCommand('image_thumb', {
                        path: entry.path,
                        modTime: entry.mod_time,
                    });
                    this.thumbCache.set(entry.path, objectUrlOf(url));
                } catch (error) {
                    // Not cached: the next listing asks again.
                    console.error(`Thumbnail (${entry.name}):`, error);
                }
            }
        });
    }

    // A folder tile: the folder below the one shown.
    openSubfolder(entry) {
        return this.listPictures(this.picturesSub === '' ? entry.name : `${this.picturesSub}/${entry.name}`);
    }

    async picturesUp() {
        if (this.picturesSub === '') return;
        await this.listPictures(parentOf(this.picturesSub));
    }

    // Shows a picture large at once, with its loading line until the whole picture has come. An answer is
    // kept only while the lightbox still shows a picture with that path.
    async openLightbox(entry) {
        this.lightbox = { entry, url: null };
        const showing = () => this.lightbox?.entry.path === entry.path;
        try {
            const url = await this.#native.invokeCommand('image_full', { path: entry.path });
            if (showing()) this.lightbox = { entry, url };
        } catch (error) {
            this.picturesError = errorText(error);
            if (showing()) this.lightbox = null;
        }
    }

    closeLightbox() {
        this.lightbox = null;
    }

    // Uploads local files or folders, as they are, into the folder shown: a drop is not filtered, so what
    // is no picture lands there too and is simply not shown.
    async uploadPictures(localPaths) {
        await runOperation(this.#lines, async () => {
            const count = await this.#native.invokeCommand('upload_files', {
                localPaths,
                remoteDir: picturesPath(this.picturesSub),
            });
            this.#flash.show(`Lastet opp ${count} bilde${count === 1 ? '' : 'r'}`);
            await this.listPictures(this.picturesSub);
            this.#loadActivity();
        });
    }

    // The "Last opp …" button: the file dialog offers pictures only. A failing dialog is left to the
    // page's rejection hook.
    async pickAndUploadPictures() {
        const chosen = await this.#native.invoke('plugin:dialog|open', {
            options: { multiple: true, filters: [{ name: PICTURES_DIR, extensions: PICTURE_EXTENSIONS }] },
        });
        const paths = chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];
        if (paths.length === 0) return;
        await this.uploadPictures(paths);
    }
}
