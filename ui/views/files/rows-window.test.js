import { describe, expect, it } from 'vitest';
import { MARGIN_ROWS, ROW_HEIGHT, rowsInView, STEP_ROWS } from './rows-window.js';

describe('rowsInView', () => {
    const view = { viewportHeight: 20 * ROW_HEIGHT, listTop: 100 };

    it.each([
        ['an unknown view draws the first rows', { count: 10_000 }, [0, MARGIN_ROWS]],
        ['a short list is drawn whole', { count: 3, ...view }, [0, 3]],
        ['an empty list draws nothing', { count: 0, ...view }, [0, 0]],
        ['at the top: the view and the margin below', { count: 10_000, scrollTop: 0, ...view }, [0, 60]],
        [
            'in the middle: the margin on both sides, in whole steps',
            { count: 10_000, scrollTop: 100 + 5_000 * ROW_HEIGHT, ...view },
            [4_960, 5_060],
        ],
        [
            'at the end: nothing past the last row',
            { count: 10_000, scrollTop: 100 + 9_990 * ROW_HEIGHT, ...view },
            [9_940, 10_000],
        ],
        [
            'a list far below the view draws nothing yet',
            { count: 10_000, viewportHeight: 300, listTop: 5_000 },
            [0, 0],
        ],
    ])('%s', (_, input, [start, end]) => {
        expect(rowsInView(input)).toEqual({ start, end });
    });

    it('covers the view with a margin wherever it is scrolled, and moves only in whole steps', () => {
        const seen = new Set();
        for (let scrollTop = 0; scrollTop < 3_000 * ROW_HEIGHT; scrollTop += 13) {
            const { start, end } = rowsInView({ count: 3_000, scrollTop, ...view });
            const first = Math.floor((scrollTop - view.listTop) / ROW_HEIGHT);
            const last = Math.ceil((scrollTop - view.listTop + view.viewportHeight) / ROW_HEIGHT);
            expect(start).toBeLessThanOrEqual(Math.max(first - MARGIN_ROWS, 0));
            expect(end).toBeGreaterThanOrEqual(Math.min(last + MARGIN_ROWS, 3_000));
            expect(start % STEP_ROWS).toBe(0);
            seen.add(start);
        }
        expect(seen.size).toBeLessThan(3_000 / STEP_ROWS + 2);
    });
});
