// The settings page's state and routines: the mirror's source folder and exclude rules (saved by "Lagre"),
// the error-report switch and the drive preferences (saved at once), connecting and disconnecting the drive,
// and logging out. What the main page must know goes to it as an event to every window; this page listens to
// none, so it learns of a mount made elsewhere only when it asks.

import { errorText } from '$shared/errors.js';

// The drive letters offered: D to Z without X.
export const DRIVE_LETTERS = [...'DEFGHIJKLMNOPQRSTUVWYZ'];
export const SAVED_NOTE = 'Lagret ✓';
export const SAVED_NOTE_MS = 2_000;
export const WINFSP_QUESTION =
    'For å vise Zorv Files som en mappe i Explorer trenger vi å installere WinFsp — en liten, gratis driver. ' +
    'Det krever administrator-godkjenning (UAC). Fortsette?';

// The exclude rules as saved: every line trimmed, the empty ones left out, in their order.
export function excludePatterns(text) {
    return text
        .split('\n')
        .map((line) => line.trim())
        .filter((line) => line !== '');
}

// The host name shown in the error-report hint: where the reports go.
export function reportHost(apiBaseUrl) {
    try {
        // eslint-disable-next-line svelte/prefer-svelte-reactivity -- read once, never kept
        return new URL(apiBaseUrl).hostname;
    } catch {
        return apiBaseUrl;
    }
}

export class SettingsForm {
    sourceDirText = $state('');
    excludesText = $state('');
    formDirty = $state(false);
    savedNote = $state('');
    telemetryOn = $state(true);
    autoMountOn = $state(false);
    driveChoice = $state('L');
    settingsDrive = $state(null);
    mountBusy = $state(false);
    mountNote = $state('');

    #native;
    #windowLabel;

    // `native`: the page's native calls; `windowLabel()`: the label of the window that shows the page.
    constructor(native, { windowLabel }) {
        this.#native = native;
        this.#windowLabel = windowLabel;
    }

    get mountButtonText() {
        if (this.mountBusy) return 'Jobber …';
        return this.settingsDrive ? `Koble fra ${this.settingsDrive}` : 'Koble til nå';
    }

    // Once, when the page starts (hidden, at application start). The first failure ends it: that value and
    // the later ones keep their start values; the failure is reported by the command call only.
    async loadSettingsForm() {
        const invokeCommand = this.#native.invokeCommand;
        try {
            const settings = await invokeCommand('get_settings');
            this.sourceDirText = settings.source_dir;
            this.excludesText = settings.excludes.join('\n');
            this.telemetryOn = await invokeCommand('get_telemetry_enabled');
            const prefs = await invokeCommand('get_mount_prefs');
            this.autoMountOn = prefs.auto_mount;
            this.driveChoice = prefs.drive || 'L';
            this.settingsDrive = await invokeCommand('mount_status');
            this.formDirty = false;
        } catch {
            // Reported by invokeCommand; nothing shows on the page.
        }
    }

    // Typing in the source folder or the rules.
    edited() {
        this.formDirty = true;
    }

    // The picker's failure is not caught.
    async browseSourceFolder() {
        const options = { directory: true, multiple: false };
        if (this.sourceDirText !== '') options.defaultPath = this.sourceDirText;
        const chosen = await this.#native.invoke('plugin:dialog|open', { options });
        if (typeof chosen === 'string') {
            this.sourceDirText = chosen;
            this.formDirty = true;
        }
    }

    // The folder is saved as typed; the text area keeps the user's text. A failed save changes nothing on
    // the page ("Lagre" stays enabled); the command call reports it.
    async saveSettingsForm() {
        try {
            await this.#native.invokeCommand('save_settings', {
                sourceDir: this.sourceDirText,
                excludes: excludePatterns(this.excludesText),
            });
        } catch {
            return;
        }
        this.formDirty = false;
        this.savedNote = SAVED_NOTE;
        // One timer per save, none cancelled: a second save within the time loses its note with the first.
        // Started before the event goes out, so that the note goes even when the event cannot.
        setTimeout(() => {
            this.savedNote = '';
        }, SAVED_NOTE_MS);
        await this.#emit('settings-saved');
    }

    // Failures are not caught: the box keeps its new state although the setting was not stored.
    async toggleTelemetry() {
        this.telemetryOn = !this.telemetryOn;
        await this.#native.invokeCommand('set_telemetry_enabled', { enabled: this.telemetryOn });
    }

    // The auto-mount box changed to `on`.
    chooseAutoMount(on) {
        this.autoMountOn = on;
        return this.applyMountPrefs();
    }

    // An entry of the drive list was chosen.
    chooseDrive(letter) {
        this.driveChoice = letter;
        return this.applyMountPrefs();
    }

    // Stores the controls as they are; mounts nothing. Failures are not caught.
    async applyMountPrefs() {
        await this.#native.invokeCommand('set_mount_prefs', {
            autoMount: this.autoMountOn,
            drive: this.driveChoice,
        });
    }

    async toggleMount() {
        if (this.mountBusy) return;
        this.mountBusy = true;
        this.mountNote = '';
        const invokeCommand = this.#native.invokeCommand;
        try {
            if (this.settingsDrive) {
                if (!(await this.#unmount())) return;
                this.settingsDrive = null;
                this.mountNote = 'Koblet fra.';
            } else {
                if (!(await invokeCommand('winfsp_installed'))) {
                    const agreed = await this.#native.confirmDialog(WINFSP_QUESTION, {
                        title: 'Installer WinFsp',
                    });
                    if (!agreed) return;
                    this.mountNote = 'Installerer WinFsp …';
                    await invokeCommand('install_winfsp');
                }
                this.mountNote = 'Kobler til …';
                this.settingsDrive = await invokeCommand('mount_drive', { reveal: true });
                this.mountNote = `Tilkoblet som ${this.settingsDrive}.`;
            }
            await this.#emit('mount-changed');
        } catch (error) {
            this.mountNote = errorText(error);
        } finally {
            this.mountBusy = false;
        }
    }

    // Disconnects the drive; false when that failed. A failed disconnect may still have let the drive go (the
    // program names what rclone reported failing after it has unmounted): the failure is shown, and the drive
    // the program reports then is taken, the main page told when it changed.
    async #unmount() {
        const invokeCommand = this.#native.invokeCommand;
        try {
            await invokeCommand('unmount_drive');
            return true;
        } catch (error) {
            this.mountNote = errorText(error);
        }
        try {
            const drive = await invokeCommand('mount_status');
            if (drive !== this.settingsDrive) {
                this.settingsDrive = drive;
                await this.#emit('mount-changed');
            }
        } catch {
            // The status could not be read: the drive is taken to be as it was.
        }
        return false;
    }

    // A failure stops the sequence where it happens. The drive and every setting stay as they are.
    async logOut() {
        await this.#native.invokeCommand('logout');
        await this.#emit('logged-out');
        await this.hideSettingsWindow();
    }

    // "Lukk": unsaved edits stay in the form.
    async hideSettingsWindow() {
        await this.#native.invoke('plugin:window|hide', { label: this.#windowLabel() });
    }

    #emit(event) {
        return this.#native.invoke('plugin:event|emit', { event });
    }
}
