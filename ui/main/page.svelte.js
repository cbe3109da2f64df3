// The main page's state and routines: the session and the login, the sidebar's tabs, drive and storage
// figures, the update banner, the application events and the files dropped on the window. The views keep
// their own state in their modules; the page holds them and routes to them.
import { errorText } from '$shared/errors.js';
import { FilesView } from '$views/files/files.svelte.js';
import { History } from '$views/history/history.svelte.js';
import { Mirror } from '$views/mirror/mirror.svelte.js';
import { Pictures } from '$views/pictures/pictures.svelte.js';
import { Flash } from './flash.svelte.js';
import { UpdateFlow } from './update.svelte.js';
import { VIEWS, viewOf } from './views.js';

export class MainPage {
    sessionLoaded = $state(false);
    signedInUser = $state(null);
    currentTab = $state(VIEWS[0].id);
    mountedDrive = $state(null);
    diskUsage = $state(null);
    dropHover = $state(false);
    login = $state({ identifier: '', password: '', error: '', busy: false });

    flash = new Flash();
    history;
    mirror;
    files;
    pictures;
    update;

    #native;
    #subscriptions = [];

    constructor(native) {
        this.#native = native;
        const loadActivity = () => this.history.loadActivity();
        this.history = new History(native);
        this.mirror = new Mirror(native, { loadActivity });
        this.files = new FilesView(native, { flash: this.flash, loadActivity });
        this.pictures = new Pictures(native, { flash: this.flash, loadActivity });
        this.update = new UpdateFlow(native, { unmountDrive: () => this.#unmountBeforeUpdate() });
    }

    // Runs once when the page is shown. The first native calls go out in this order: the update check,
    // `load_session`, the five event subscriptions, the file-drop subscription.
    start() {
        const native = this.#native;
        native.installErrorReporters();
        this.update.checkForUpdate();
        // Not caught: `load_session` does not fail; if the call itself did, the splash stays.
        native.invokeCommand('load_session').then((user) => {
            this.signedInUser = user;
            this.sessionLoaded = true;
            if (user) this.loadUserData();
        });
        const on = (event, handle) => native.listen(event, ({ payload }) => handle(payload));
        this.#subscriptions = [
            on('mirror-log', (line) => this.mirror.onMirrorLog(line)),
            on('mirror-done', (code) => this.mirror.onMirrorDone(code)),
            on('settings-saved', () => this.mirror.loadSourceFolder()),
            on('mount-changed', () => this.loadMountStatus()),
            on('logged-out', () => {
                this.signedInUser = null;
            }),
            native.onDragDropEvent((event) => this.onDragDrop(event)),
        ];
    }

    // Ends the subscriptions when the page goes.
    stop() {
        for (const subscription of this.#subscriptions) {
            subscription.then((unlisten) => unlisten()).catch(() => {});
        }
        this.#subscriptions = [];
    }

    // Everything that depends on the user: after the session load found one, and after every login. The
    // first four calls go out at once; it returns when the drive status is known.
    async loadUserData() {
        this.files.openFolder('');
        this.mirror.loadSourceFolder();
        this.history.loadActivity();
        this.loadDiskUsage();
        await this.loadMountStatus();
        this.autoMountIfEnabled();
    }

    async submitLogin() {
        const login = this.login;
        if (login.busy) return;
        login.error = '';
        login.busy = true;
        try {
            this.signedInUser = await this.#native.invokeCommand('zorv_login', {
                identifier: login.identifier,
                password: login.password,
            });
            login.password = '';
            await this.loadUserData();
        } catch (error) {
            login.error = errorText(error);
        } finally {
            login.busy = false;
        }
    }

    // The cached figure at once, then the measured one.
    async loadDiskUsage() {
        const invokeCommand = this.#native.invokeCommand;
        try {
            const cached = await invokeCommand('get_disk_usage');
            if (cached >= 0) this.diskUsage = cached;
        } catch (error) {
            console.error('Kunne ikke lese lagret forbruk:', error);
        }
        try {
            this.diskUsage = await invokeCommand('refresh_disk_usage');
        } catch (error) {
            console.error('Kunne ikke måle forbruk:', error);
        }
    }

    async loadMountStatus() {
        try {
            this.mountedDrive = await this.#native.invokeCommand('mount_status');
        } catch (error) {
            console.error('Kunne ikke lese stasjonsstatus:', error);
        }
    }

    // Mounts the drive when nothing is mounted, the preferences ask for it and the driver is there. The page
    // never installs the driver itself.
    async autoMountIfEnabled() {
        if (this.mountedDrive) return;
        const invokeCommand = this.#native.invokeCommand;
        try {
            const prefs = await invokeCommand('get_mount_prefs');
            if (!prefs.auto_mount) return;
            if (!(await invokeCommand('winfsp_installed'))) return;
            this.mountedDrive = await invokeCommand('mount_drive', { reveal: false });
        } catch (error) {
            console.error('Automatisk montering feilet:', error);
        }
    }

    // Failures are not caught.
    async openSettingsWindow() {
        const invoke = this.#native.invoke;
        const windows = await invoke('plugin:window|get_all_windows');
        if (!windows.includes('settings')) return;
        await invoke('plugin:window|show', { label: 'settings' });
        await invoke('plugin:window|set_focus', { label: 'settings' });
    }

    // A tab button: its view is shown, and does what its choice does (views.js).
    selectTab(tab) {
        this.currentTab = tab;
        viewOf(tab).select(this);
    }

    // The shell's file-drop events of this window: a drop goes where the view shown takes it (views.js).
    onDragDrop({ type, paths }) {
        this.dropHover = type === 'over';
        if (type !== 'drop' || paths.length === 0) return;
        viewOf(this.currentTab).drop?.(this, paths);
    }

    // Escape: every open overlay closes.
    closeOverlays() {
        this.files.closeOverlays();
        this.pictures.closeLightbox();
    }

    async #unmountBeforeUpdate() {
        try {
            await this.#native.invokeCommand('unmount_drive');
            this.mountedDrive = null;
        } catch (error) {
            console.warn('Kunne ikke avmontere før oppdateringen:', error);
            // A failed unmount may still have let the drive go: the sidebar shows what is mounted.
            await this.loadMountStatus();
        }
    }
}

// The web view's own menu shows only over text fields.
export function keepsContextMenu(target) {
    return target instanceof Element && target.closest('input, textarea') !== null;
}
