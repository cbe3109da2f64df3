// The pages take every colour from the palette of shared/styles.css. A colour written out in a component would
// drift from the others; a token that the palette does not define draws nothing at all (the browser drops the
// declaration without a word), so both are caught here.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const ui = path.resolve(__dirname, '..');
const SKIPPED = new Set(['node_modules', 'build', '.svelte-kit', 'tests']);

function styleSources(folder = ui) {
    return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
        const at = path.join(folder, entry.name);
        if (entry.isDirectory()) return SKIPPED.has(entry.name) ? [] : styleSources(at);
        return /\.(svelte|css)$/.test(entry.name) ? [at] : [];
    });
}

// A component's styles: its <style> block (its markup has no colours of its own; `#` there starts a block).
function stylesOf(file) {
    const text = readFileSync(file, 'utf8');
    if (file.endsWith('.css')) return text;
    return text.match(/<style>([\s\S]*)<\/style>/)?.[1] ?? '';
}

const sheet = readFileSync(path.join(ui, 'shared/styles.css'), 'utf8');
const palette = sheet.match(/:root\s*{([^}]*)}/)[1];
const tokens = new Set(palette.match(/--[\w-]+(?=\s*:)/g));
const sources = styleSources().map((file) => ({
    name: path.relative(ui, file),
    styles: file.endsWith(path.join('shared', 'styles.css')) ? sheet.replace(palette, '') : stylesOf(file),
    // What a component sets itself (`style:--row-height=…`) for its own rules.
    own: new Set(readFileSync(file, 'utf8').match(/(?<=style:)--[\w-]+/g)),
}));

describe('the palette', () => {
    it('is where the colours are written out', () => {
        const written = sources.flatMap(({ name, styles }) =>
            (styles.match(/#[0-9a-fA-F]{3,8}\b/g) ?? []).map((colour) => `${name}: ${colour}`),
        );
        expect(written).toEqual([]);
    });

    it('defines every token the styles use', () => {
        const unknown = sources.flatMap(({ name, styles, own }) =>
            [...styles.matchAll(/var\((--[\w-]+)/g)]
                .map(([, token]) => token)
                .filter((token) => !tokens.has(token) && !own.has(token))
                .map((token) => `${name}: ${token}`),
        );
        expect(unknown).toEqual([]);
    });

    it('names each colour once', () => {
        const colours = palette.match(/#[0-9a-fA-F]{3,8}\b/g).map((colour) => colour.toLowerCase());
        expect(colours.filter((colour, i) => colours.indexOf(colour) !== i)).toEqual([]);
    });
});
