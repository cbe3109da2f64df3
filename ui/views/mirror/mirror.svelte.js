// The mirror tab: the saved source folder, a trial or a real run of the mirror, stopping it, and the run's
// log as it arrives. A run can print hundreds of thousands of lines, at up to a million a second, so the
// log is never a reactive list: lines are kept in a plain array and handed to the block on screen once per
// animation frame, in one batch appended to what it shows already.
import { errorText } from '$shared/errors.js';

export class Mirror {
    sourceFolder = $state('');
    mirrorRunning = $state(false);
    mirrorStopping = $state(false);
    // Whether the log has any line, so the block is shown.
    hasLog = $state(false);
    // Every line of the current run's log, oldest first.
    mirrorLog = [];

    #native;
    #loadActivity;
    #requestFrame;
    #sink = null;
    #pending = [];
    #frameRequested = false;

    // `loadActivity` reloads the history; `requestFrame` runs a function before the next repaint (tests pass
    // their own).
    constructor(native, { loadActivity, requestFrame = (draw) => requestAnimationFrame(draw) }) {
        this.#native = native;
        this.#loadActivity = loadActivity;
        this.#requestFrame = requestFrame;
    }

    // A failure is left to the caller: the source line keeps its text.
    async loadSourceFolder() {
        const settings = await this.#native.invokeCommand('get_settings');
        this.sourceFolder = settings.source_dir;
    }

    async startMirrorRun(dryRun) {
        if (this.mirrorRunning) return;
        this.#clearLog();
        this.mirrorRunning = true;
        try {
            await this.#native.invokeCommand('run_mirror', { dryRun });
        } catch (error) {
            // The mirror refused to start: no "mirror-done" follows.
            this.#append(`⚠️ Feil: ${errorText(error)}`);
            this.mirrorRunning = false;
        }
    }

    // Only "mirror-done" ends the stopping state, whatever the stop answers.
    async stopMirrorRun() {
        if (this.mirrorStopping) return;
        this.mirrorStopping = true;
        try {
            await this.#native.invokeCommand('stop_mirror');
            this.#append('⏹ Stopper speiling …');
        } catch (error) {
            this.#append(`⚠️ Kunne ikke stoppe: ${errorText(error)}`);
        }
    }

    // The event "mirror-log": one line of any run, whichever tab is shown.
    onMirrorLog(line) {
        this.#append(line);
    }

    // The event "mirror-done", with the run's exit code.
    onMirrorDone(code) {
        this.mirrorRunning = false;
        this.mirrorStopping = false;
        this.#append(code === 0 ? '✅ Ferdig (ingen feil).' : `⚠️ Avsluttet med kode ${code}.`);
        this.#loadActivity();
    }

    // Connects the block that shows the log: it gets the whole log at once, then each frame's new lines.
    // Returns the function that disconnects it.
    attachLog(sink) {
        this.#sink = sink;
        this.#pending = [];
        sink.reset(this.mirrorLog);
        return () => {
            if (this.#sink === sink) this.#sink = null;
        };
    }

    #append(line) {
        this.mirrorLog.push(line);
        if (!this.hasLog) this.hasLog = true;
        if (this.#sink === null) return;
        this.#pending.push(line);
        if (this.#frameRequested) return;
        this.#frameRequested = true;
        this.#requestFrame(() => {
            this.#frameRequested = false;
            if (this.#sink === null || this.#pending.length === 0) return;
            const lines = this.#pending;
            this.#pending = [];
            this.#sink.append(lines);
        });
    }

    #clearLog() {
        this.mirrorLog = [];
        this.#pending = [];
        this.hasLog = false;
        this.#sink?.reset(this.mirrorLog);
    }
}
