// Which rows of a long listing are drawn: the rows in view and a margin on each side. A folder of ten
// thousand items would otherwise cost seconds to draw and tens of megabytes to keep; the rows left out are
// stood in for by empty space of their height, so the list scrolls as if they were there.

// Every row of the list is this high (px), whatever it holds.
export const ROW_HEIGHT = 34;
// Rows drawn beyond each edge of the view: enough that a frame's scroll or a line shown above the list never
// shows a gap.
export const MARGIN_ROWS = 40;
// The drawn rows move in steps of this many, so that most scrolled frames change nothing in the page.
export const STEP_ROWS = 20;

// `scrollTop` and `viewportHeight` are the scrolling container's; `listTop` is where the first row starts in
// the container's content. An unknown view (height 0) draws the first rows only. Answers [start, end).
export function rowsInView({ count, scrollTop = 0, viewportHeight = 0, listTop = 0 }) {
    const top = Math.floor((scrollTop - listTop) / ROW_HEIGHT) - MARGIN_ROWS;
    const bottom = Math.ceil((scrollTop - listTop + viewportHeight) / ROW_HEIGHT) + MARGIN_ROWS;
    const start = Math.min(Math.max(Math.floor(top / STEP_ROWS) * STEP_ROWS, 0), count);
    const end = Math.min(Math.max(Math.ceil(bottom / STEP_ROWS) * STEP_ROWS, start), count);
    return { start, end };
}
