// The folder mirror as the main page follows it: the saved source folder, and the log and state of a run,
// fed by the events "mirror-log" and "mirror-done".
export class Mirror {
    sourceFolder = $state('');
    mirrorLog = $state([]);
    mirrorRunning = $state(false);
    mirrorStopping = $state(false);
    #native;
    #loadActivity;

    constructor(native, { loadActivity }) {
        this.#native = native;
        this.#loadActivity = loadActivity;
    }

    // Not caught: a failure is reported by the command call and once more as an unhandled rejection; the
    // source line keeps its text.
    async loadSourceFolder() {
        const settings = await this.#native.invokeCommand('get_settings');
        this.sourceFolder = settings.source_dir;
    }

    // "mirror-log": one line of a run, whichever tab is shown and whoever started the run.
    onMirrorLog(line) {
        this.mirrorLog.push(line);
    }

    // "mirror-done": the run ended with `code`.
    onMirrorDone(code) {
        this.mirrorRunning = false;
        this.mirrorStopping = false;
        this.mirrorLog.push(code === 0 ? '✅ Ferdig (ingen feil).' : `⚠️ Avsluttet med kode ${code}.`);
        this.#loadActivity();
    }
}
