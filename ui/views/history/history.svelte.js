// The history tab: the program's activity rows, newest first, as the local store answers them. The table
// changes only when the rows are loaded again: at sign-in, after each change the user makes through the
// files and pictures views, at the end of a mirror run and after clearing.

const TIME_FORMAT = new Intl.DateTimeFormat('no-NO', {
    day: '2-digit',
    month: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
});

// A row's moment (ms since 1970, UTC) in local time: day, month, hour and minute as Norwegian writes them.
export function formatTime(ts_ms) {
    return TIME_FORMAT.format(ts_ms);
}

const ACTION_LABELS = new Map([
    ['opplasting', 'Opplasting'],
    ['nedlasting', 'Nedlasting'],
    ['dra ut', 'Dra ut'],
    ['sletting', 'Sletting'],
    ['omdøping', 'Omdøping'],
    ['ny mappe', 'Ny mappe'],
    ['sync', 'Sync'],
]);

// The badge text of a stored action; an action without a label of its own shows as stored.
export function actionLabel(action) {
    return ACTION_LABELS.get(action) ?? action;
}

export class History {
    activityRows = $state.raw([]);

    #native;

    constructor(native) {
        this.#native = native;
    }

    // A failed load keeps the rows shown.
    async loadActivity() {
        try {
            this.activityRows = await this.#native.invokeCommand('get_activity');
        } catch (error) {
            console.error('Kunne ikke laste historikken:', error);
        }
    }

    // No question first. A failure is left to the caller (the page's rejection hook): the rows stay.
    async clearHistory() {
        await this.#native.invokeCommand('clear_activity');
        await this.loadActivity();
    }
}
