// The activity history of the main page: the rows of `get_activity`, newest first, as the history view
// shows them. Reloaded after every change the page makes.
export class History {
    activityRows = $state.raw([]);
    #native;

    constructor(native) {
        this.#native = native;
    }

    // A failure leaves the rows as they were; it goes to the console only.
    async loadActivity() {
        try {
            this.activityRows = await this.#native.invokeCommand('get_activity');
        } catch (error) {
            console.error('Kunne ikke hente historikken:', error);
        }
    }
}
