// The self-update as the main page runs it: one check at start, and on the banner's button a second check,
// the drive unmounted, the download with its progress, and the restart into the new version.
import { errorText } from '$shared/errors.js';

// What the banner shows: { kind: 'idle' | 'available' | 'downloading' | 'ready' | 'error', ... }.
const IDLE = { kind: 'idle' };

export class UpdateFlow {
    state = $state.raw(IDLE);
    #native;
    #unmountDrive;

    // `unmountDrive` ends the drive mount before the installation; it does not fail.
    constructor(native, { unmountDrive }) {
        this.#native = native;
        this.#unmountDrive = unmountDrive;
    }

    // Once per page life; a failure goes to the console only.
    async checkForUpdate() {
        try {
            const update = await this.#native.invoke('plugin:updater|check', {});
            if (update) this.state = { kind: 'available', version: update.version };
        } catch (error) {
            console.warn('Oppdaterings-sjekk feilet:', error);
        }
    }

    // The banner's button. Any failure leaves the banner in its error state for the rest of the page's life.
    async installUpdate() {
        if (this.state.kind !== 'available') return;
        this.state = { kind: 'downloading', downloaded: 0, total: null };
        const invoke = this.#native.invoke;
        try {
            const update = await invoke('plugin:updater|check', {});
            if (!update) {
                this.state = IDLE;
                return;
            }
            await this.#unmountDrive();
            let downloaded = 0;
            let total = null;
            // The download's messages and its answer travel apart: a message that arrives after the answer
            // must not take the banner out of the state the answer left it in.
            let answered = false;
            const progress = this.#native.channel(({ event, data }) => {
                if (answered) return;
                if (event === 'Started') {
                    total = data?.contentLength ?? null;
                } else if (event === 'Progress') {
                    downloaded += data.chunkLength;
                    this.state = { kind: 'downloading', downloaded, total };
                } else if (event === 'Finished') {
                    this.state = { kind: 'ready' };
                }
            });
            try {
                await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: progress });
            } finally {
                answered = true;
            }
            this.state = { kind: 'ready' };
            await invoke('plugin:process|restart');
        } catch (error) {
            this.state = { kind: 'error', msg: errorText(error) };
        }
    }
}
