// One operation of a view, as every view of the main page runs it: the view is busy while it runs, its error line
// is emptied first and given the text of a failure. `lines` sets the two: { busy(flag), error(text) }. Resolves
// with whether the operation went through.
import { errorText } from './errors.js';

export async function runOperation(lines, body) {
    lines.busy(true);
    lines.error('');
    try {
        await body();
        return true;
    } catch (failure) {
        lines.error(errorText(failure));
        return false;
    } finally {
        lines.busy(false);
    }
}
