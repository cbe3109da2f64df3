// Shows the mirror log in its preformatted block, with its newest line in view unless the user has scrolled up.
//
// A run can print hundreds of thousands of lines, and laying out text is what costs. So the lines go into small
// blocks of BLOCK_LINES lines, BLOCKS_PER_GROUP blocks to a group, and a block or a group out of sight is not
// laid out at all (content-visibility), only given its estimated height. A new batch of lines is appended to the
// last block or to new ones; nothing already shown is touched again, so a frame costs the same however long the
// log has grown. Lines go in as text nodes, never as markup; the block's text is the lines joined with one line
// feed each (a block ends with the line feed that separates it from the next).
//
// The sizes are a balance: every frame costs a little for each group in the block (groups of 200 lines keep
// 100,000 lines at about 20 ms a frame here; blocks of 20 lines on their own took 600 ms), while a block in
// sight is laid out whole each time lines are added to it (200 lines: about 100 ms). The block in sight while a
// run streams is the last one, so it stays small.
//
// "Out of sight" reaches far: the web view lays out the blocks within a few thousand pixels of the visible
// part. While the log follows its end, every line added lies that close and would be laid out at once (a
// frame of 200 lines took 100 ms), so every block but the last two is then kept from layout altogether
// (content-visibility: hidden) until the user turns to read further up; so is every group before the last two,
// as the web view still weighs each group near the view in every frame (keeping them too, a run of 100,000
// lines reaches the page in half the time or less, and its longest frame is as short as when the log did not
// follow).
const BLOCK_LINES = 25;
const BLOCKS_PER_GROUP = 8;
const GROUP_LINES = BLOCK_LINES * BLOCKS_PER_GROUP;
const LIVE_BLOCKS = 2;
// How far from its end the log still counts as showing its end (a fraction of a line).
const END_SLACK = 4;
const UP_KEYS = new Set(['ArrowUp', 'PageUp', 'Home']);
const SETTLED_FRAMES = 3;

// `requestFrame` runs a function before the next repaint (tests pass their own).
export function logBlock(pre, requestFrame = (draw) => requestAnimationFrame(draw)) {
    let group = null;
    let block = null;
    let blocks = 0; // the blocks in the last group
    let count = 0; // the lines in the last block
    // The rows the last block and the last group take: long lines wrap, `perRow` characters to a row.
    let blockRows = 0;
    let groupRows = 0;
    let perRow = Infinity;
    // The last blocks, laid out as usual; and those passed while following, kept from layout.
    let live = [];
    let passed = [];
    // Whether the log keeps its newest line in view: until the user scrolls it up, and again once they are back
    // at its end. Only the user's own input counts as scrolling up: the position alone does not tell, since
    // laying out the lines that come into view moves it too.
    let following = true;
    let lastTop = 0;
    let frameRequested = false;

    const atEnd = () => pre.scrollHeight - pre.scrollTop - pre.clientHeight <= END_SLACK;

    // How many characters of the log's monospace font fill a row, measured on a few of them. The heights of
    // blocks not laid out are counted in rows, so the log hardly moves when they are laid out.
    function measureRows() {
        const probe = document.createElement('span');
        probe.textContent = '0'.repeat(10);
        pre.append(probe);
        const glyph = probe.getBoundingClientRect().width / 10;
        probe.remove();
        const style = getComputedStyle(pre);
        const width = pre.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        perRow = glyph > 0 && width > 0 ? Math.max(1, Math.floor(width / glyph)) : Infinity;
    }
    const rowsOf = (line) => Math.max(1, Math.ceil(line.length / perRow));

    // The whole log as usual again: for reading further up, and for selecting its text. The blocks shown lie
    // above what is in view and may take another height once laid out: the view keeps its distance from the
    // end, so the lines in it stay where they are.
    function showPassed() {
        if (passed.length === 0) return;
        const fromEnd = pre.scrollHeight - pre.scrollTop;
        for (const hidden of passed) hidden.style.contentVisibility = '';
        passed = [];
        pre.scrollTop = pre.scrollHeight - fromEnd;
    }

    function readingUp() {
        following = false;
        showPassed();
    }

    function onscroll() {
        if (atEnd()) following = true;
        // Dragging its scroll bar (or selecting text past its top) while pressed on it.
        else if (pre.matches(':active') && pre.scrollTop < lastTop) readingUp();
        lastTop = pre.scrollTop;
    }

    function onwheel(event) {
        if (event.deltaY < 0) readingUp();
        // A step down that reaches the end as it is laid out now (the lines there may grow it a moment later).
        else if (pre.scrollHeight - pre.scrollTop - pre.clientHeight <= event.deltaY) following = true;
    }

    // The keys scroll the log when its text holds the selection (a click in it).
    function onkeydown(event) {
        const selected = document.getSelection()?.anchorNode;
        if (UP_KEYS.has(event.key) && selected && pre.contains(selected)) readingUp();
    }

    pre.addEventListener('scroll', onscroll, { passive: true });
    pre.addEventListener('wheel', onwheel, { passive: true });
    pre.addEventListener('pointerdown', showPassed);
    window.addEventListener('keydown', onkeydown, true);
    window.addEventListener('resize', measureRows);

    // Scrolls to the end at the start of the next frame, before anything is added: the lines added now have
    // been laid out by then, so it costs nothing (read at once, their layout would be forced in full). Lines
    // that come into view are laid out a frame or two later and may turn out taller than their estimate, so
    // it looks again each frame until the end has stayed in view for SETTLED_FRAMES frames. Not under a
    // pointer that holds the scroll bar.
    function followEnd(settled = 0) {
        if (!following || frameRequested) return;
        frameRequested = true;
        requestFrame(() => {
            frameRequested = false;
            if (!following) return;
            if (!atEnd()) {
                if (!pre.matches(':active')) pre.scrollTop = pre.scrollHeight;
                followEnd();
            } else if (settled + 1 < SETTLED_FRAMES) {
                followEnd(settled + 1);
            }
        });
    }

    function startBlock() {
        block?.append('\n');
        if (group === null || blocks === BLOCKS_PER_GROUP) {
            // The group before the last one holds none of the live blocks.
            const older = group?.previousElementSibling;
            if (following && older instanceof HTMLElement) {
                older.style.contentVisibility = 'hidden';
                passed.push(older);
            }
            group = document.createElement('div');
            pre.append(group);
            blocks = 0;
            groupRows = 0;
        }
        block = document.createElement('div');
        group.append(block);
        blocks += 1;
        count = 0;
        blockRows = 0;
        live.push(block);
        if (live.length > LIVE_BLOCKS) {
            const older = live.shift();
            if (following) {
                older.style.contentVisibility = 'hidden';
                passed.push(older);
            }
        }
    }

    function append(lines) {
        let from = 0;
        while (from < lines.length) {
            if (block === null || count === BLOCK_LINES) startBlock();
            const taken = lines.slice(from, from + BLOCK_LINES - count);
            block.append((count > 0 ? '\n' : '') + taken.join('\n'));
            count += taken.length;
            from += taken.length;
            const rows = taken.reduce((sum, line) => sum + rowsOf(line), 0);
            blockRows += rows;
            groupRows += rows;
            // The heights a block and its group count with out of sight, until laid out once. Only a full one
            // keeps the height it was last laid out with (auto): one still filling would hide the lines added
            // since.
            const inGroup = (blocks - 1) * BLOCK_LINES + count;
            block.style.containIntrinsicSize = `${count === BLOCK_LINES ? 'auto ' : ''}${blockRows * 1.45}em`;
            group.style.containIntrinsicSize = `${inGroup === GROUP_LINES ? 'auto ' : ''}${groupRows * 1.45}em`;
        }
        followEnd();
    }

    return {
        reset(lines) {
            pre.replaceChildren();
            group = null;
            block = null;
            blocks = 0;
            count = 0;
            live = [];
            passed = [];
            following = true;
            measureRows();
            append(lines);
        },
        append,
        destroy() {
            window.removeEventListener('keydown', onkeydown, true);
            window.removeEventListener('resize', measureRows);
        },
    };
}
