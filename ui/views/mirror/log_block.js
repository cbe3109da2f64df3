// Shows the mirror log in its preformatted block. A run can print hundreds of thousands of lines, and laying
// out text is what costs: so the lines go into blocks of a few hundred lines each, and a block out of sight is
// not laid out at all (content-visibility), only given its estimated height. A new batch of lines is appended
// to the last block or to new ones; nothing already shown is touched again, so a frame costs the same however
// long the log has grown. Lines go in as text nodes, never as markup; the block's text is the lines joined with
// one line feed each (a block ends with the line feed that separates it from the next).
//
// The size of a block is a balance: every frame costs a little for each block there is (200 lines a block keep
// 100,000 lines at about 20 ms a frame here; 20 lines a block took 600 ms), while a block in sight is laid out
// whole each time lines are added to it (200 lines: about 100 ms). The log opens at its top, so the first
// blocks, the ones in sight while a run streams, start small and double up to the full size.
const FIRST_BLOCK_LINES = 25;
const LINES_PER_BLOCK = 200;

export function logBlock(pre) {
    let block = null;
    let count = 0;
    let size = 0; // the lines the last block takes

    function append(lines) {
        let from = 0;
        while (from < lines.length) {
            if (block === null || count === size) {
                block?.append('\n');
                size = block === null ? FIRST_BLOCK_LINES : Math.min(2 * size, LINES_PER_BLOCK);
                block = document.createElement('div');
                pre.append(block);
                count = 0;
            }
            const taken = lines.slice(from, from + size - count);
            block.append((count > 0 ? '\n' : '') + taken.join('\n'));
            count += taken.length;
            from += taken.length;
            // The height a block out of sight counts with, until it has been laid out once: one line each.
            block.style.containIntrinsicSize = `auto ${count * 1.45}em`;
        }
    }

    return {
        reset(lines) {
            pre.replaceChildren();
            block = null;
            count = 0;
            append(lines);
        },
        append,
    };
}
