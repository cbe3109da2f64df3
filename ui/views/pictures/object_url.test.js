import { afterEach, describe, expect, it, vi } from 'vitest';
import { objectUrlOf } from './object_url.js';

// jsdom has neither Uint8Array.fromBase64 nor URL.createObjectURL: each case gives the ones it needs.
function withTheWebViewsMeans() {
    const made = [];
    vi.stubGlobal(
        'Uint8Array',
        class extends Uint8Array {
            static fromBase64 = (text) => Uint8Array.from(Buffer.from(text, 'base64'));
        },
    );
    URL.createObjectURL = (blob) => {
        made.push(blob);
        return `blob:zorv://localhost/${made.length}`;
    };
    return made;
}

function bytesOf(blob) {
    return new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve([...new Uint8Array(reader.result)]);
        reader.readAsArrayBuffer(blob);
    });
}

afterEach(() => {
    vi.unstubAllGlobals();
    delete URL.createObjectURL;
});

describe('objectUrlOf', () => {
    it('holds the bytes of a base64 data URL under an object URL of its type', async () => {
        const made = withTheWebViewsMeans();
        expect(objectUrlOf('data:image/png;base64,iVBORw0K')).toBe('blob:zorv://localhost/1');
        expect(made[0].type).toBe('image/png');
        expect(await bytesOf(made[0])).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]);
    });

    it.each([
        ['a data URL that is not base64', 'data:image/svg+xml,%3Csvg%2F%3E', true],
        ['an address that is no data URL', 'zorv://localhost/bilde.png', true],
        ['any data URL in a web view without the means', 'data:image/png;base64,iVBORw0K', false],
    ])('gives %s back unchanged', (_, url, means) => {
        const made = means ? withTheWebViewsMeans() : [];
        expect(objectUrlOf(url)).toBe(url);
        expect(made).toEqual([]);
    });
});
