// The files view ("Min Disk"): one folder of the storage at a time, with uploads, downloads, new folders,
// renaming, deleting and dragging items out. Every storage operation is a command; every change lists the
// folder again and reloads the history.
import { crumbsOf, parentOf } from '$shared/format.js';
import { errorText } from '$shared/errors.js';
import { runOperation } from '$shared/operation.js';

export class FilesView {
    currentPath = $state('');
    // The folder's items in the order the listing gives them (folders first, by name): never sorted here.
    entries = $state.raw([]);
    filesBusy = $state(false);
    filesError = $state('');
    // The item whose staging was started last and has not ended yet.
    stagingPath = $state(null);
    contextMenu = $state(null);
    renameState = $state(null);
    newFolderState = $state(null);

    // remote path -> the `stage_for_drag` call, pending or done, for the life of the page. A failed call
    // leaves it, so that the next attempt stages again. Nothing is drawn from it, so it is a plain map.
    // eslint-disable-next-line svelte/prefer-svelte-reactivity
    #stagingCache = new Map();
    #native;
    #flash;
    #loadActivity;
    #lines = {
        busy: (flag) => (this.filesBusy = flag),
        error: (text) => (this.filesError = text),
    };

    // `flash` is the page's success line; `loadActivity` reloads the history.
    constructor(native, { flash, loadActivity }) {
        this.#native = native;
        this.#flash = flash;
        this.#loadActivity = loadActivity;
    }

    // Lists `path`. A failure keeps the rows and the folder shown.
    async openFolder(path) {
        await runOperation(this.#lines, async () => {
            const entries = await this.#native.invokeCommand('list_remote', { path });
            this.entries = entries;
            this.currentPath = path;
        });
    }

    folderUp() {
        if (this.currentPath === '') return;
        return this.openFolder(parentOf(this.currentPath));
    }

    // "Min sky" for the root, then one crumb per part of the folder shown.
    folderCrumbs() {
        return crumbsOf('Min sky', this.currentPath);
    }

    // Uploads local files and folders into the folder shown (a dialog's choice or a drop on the window).
    async uploadToFolder(localPaths) {
        await this.#operation(async () => {
            const count = await this.#native.invokeCommand('upload_files', {
                localPaths,
                remoteDir: this.currentPath,
            });
            this.#flash.show(`Lastet opp ${count} element${count === 1 ? '' : 'er'}`);
            await this.openFolder(this.currentPath);
            this.#loadActivity();
        });
    }

    // The dialog picks files; folders come by dropping them. A failing dialog is not caught.
    async pickAndUpload() {
        const chosen = await this.#native.invoke('plugin:dialog|open', { options: { multiple: true } });
        const paths = chosen == null ? [] : [chosen].flat();
        if (paths.length === 0) return;
        await this.uploadToFolder(paths);
    }

    async downloadEntry(entry) {
        if (entry.is_dir) return;
        const dest = await this.#native.invoke('plugin:dialog|save', {
            options: { defaultPath: entry.name },
        });
        if (dest == null) return;
        await this.#operation(async () => {
            await this.#native.invokeCommand('download_file', { remotePath: entry.path, dest });
            this.#flash.show(`Lastet ned ${entry.name}`);
            this.#loadActivity();
        });
    }

    // Puts a local copy of the item in place for dragging it out, once per item for the life of the page. A
    // file is staged from the press on its name, before the drag begins; whoever waits for the call handles
    // its failure (a press alone shows nothing).
    stageEntry(entry) {
        const cached = this.#stagingCache.get(entry.path);
        if (cached) return cached;
        this.stagingPath = entry.path;
        const call = this.#native.invokeCommand('stage_for_drag', {
            remotePath: entry.path,
            isDir: entry.is_dir,
            size: entry.size,
        });
        this.#stagingCache.set(entry.path, call);
        const settle = () => {
            if (this.stagingPath === entry.path) this.stagingPath = null;
        };
        call.then(settle, () => {
            if (this.#stagingCache.get(entry.path) === call) this.#stagingCache.delete(entry.path);
            settle();
        });
        return call;
    }

    // A drag start on an item: the page's own drag gives way to a native drag of the staged copy.
    async dragOut(event, entry) {
        event.preventDefault();
        this.filesError = '';
        try {
            const staged = await this.stageEntry(entry);
            await this.#native.invoke('plugin:drag|start_drag', {
                item: [staged.file],
                image: staged.icon,
                options: {},
                onEvent: this.#native.channel(() => {}),
            });
        } catch (error) {
            this.filesError = errorText(error);
        }
    }

    openContextMenu(event, entry) {
        event.preventDefault();
        this.contextMenu = { x: event.clientX, y: event.clientY, entry };
    }

    closeContextMenu() {
        this.contextMenu = null;
    }

    openRenameDialog(entry) {
        this.renameState = { entry, value: entry.name };
        this.closeContextMenu();
    }

    closeRenameDialog() {
        this.renameState = null;
    }

    // The dialog stays open until the command has answered, and closes either way.
    async commitRename() {
        const dialog = this.renameState;
        if (!dialog) return;
        const newName = dialog.value.trim();
        if (newName === '' || newName === dialog.entry.name) {
            this.closeRenameDialog();
            return;
        }
        await this.#operation(
            async () => {
                await this.#native.invokeCommand('rename_remote', { path: dialog.entry.path, newName });
                this.#flash.show(`Nytt navn: ${newName}`);
                this.closeRenameDialog();
                await this.openFolder(this.currentPath);
                this.#loadActivity();
            },
            () => this.closeRenameDialog(),
        );
    }

    async deleteEntry(entry) {
        this.closeContextMenu();
        const [kind, rest] = entry.is_dir ? ['mappa', ' og alt innhold'] : ['fila', ''];
        const confirmed = await this.#native.confirmDialog(`Slette ${kind} «${entry.name}»${rest}?`, {
            title: 'Bekreft sletting',
            kind: 'warning',
        });
        if (!confirmed) return;
        await this.#operation(async () => {
            await this.#native.invokeCommand('delete_remote', { path: entry.path, isDir: entry.is_dir });
            this.#flash.show(`Slettet ${entry.name}`);
            await this.openFolder(this.currentPath);
            this.#loadActivity();
        });
    }

    openNewFolderDialog() {
        this.newFolderState = { value: '' };
    }

    closeNewFolderDialog() {
        this.newFolderState = null;
    }

    async commitNewFolder() {
        const dialog = this.newFolderState;
        if (!dialog) return;
        const name = dialog.value.trim();
        if (name === '') {
            this.closeNewFolderDialog();
            return;
        }
        await this.#operation(
            async () => {
                await this.#native.invokeCommand('create_folder', { path: this.currentPath, name });
                this.#flash.show(`Mappe opprettet: ${name}`);
                this.closeNewFolderDialog();
                await this.openFolder(this.currentPath);
                this.#loadActivity();
            },
            () => this.closeNewFolderDialog(),
        );
    }

    // Escape: the menu and both dialogs close, whichever are open.
    closeOverlays() {
        this.closeContextMenu();
        this.closeRenameDialog();
        this.closeNewFolderDialog();
    }

    // One operation of the view (runOperation), with the success line emptied first too. A failure runs
    // `onFailure` once its text is shown.
    async #operation(body, onFailure = () => {}) {
        this.#flash.clear();
        const done = await runOperation(this.#lines, body);
        if (!done) onFailure();
    }
}

// Where the context menu opens for a pointer at `pointer` ({x, y}): its corner at the pointer where the whole
// menu (`menu`: {width, height}) fits in the window (`window`: {width, height}), else moved up or left as far
// as needed, but never past the window's top-left corner.
export function menuPosition(pointer, menu, window) {
    return {
        x: Math.max(0, Math.min(pointer.x, window.width - menu.width)),
        y: Math.max(0, Math.min(pointer.y, window.height - menu.height)),
    };
}

// A dialog's input when the dialog opens: focused, with all its text selected.
export function focusAndSelect(input) {
    input.focus();
    input.select();
}
