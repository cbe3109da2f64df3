// Shows the mirror log in a preformatted block: the whole log at once, then each batch of new lines
// appended after what is there, so a line costs the same however long the log has grown. Lines go in as
// text nodes, never as markup.
export function logBlock(pre) {
    let empty = true;
    return {
        reset(lines) {
            pre.textContent = lines.join('\n');
            empty = lines.length === 0;
        },
        append(lines) {
            pre.append((empty ? '' : '\n') + lines.join('\n'));
            empty = false;
        },
    };
}
