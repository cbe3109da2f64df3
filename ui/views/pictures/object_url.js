// The thumbnails' image sources. The web view hands the address of every image the page loads to the program's
// own process, which parses it there: a thumbnail's data URL (some 400 KB of text) cost the program about
// 15 ms per tile, as much again as the page's own work of showing it. An object URL holds the same bytes under an
// address of a few dozen characters.

// The bytes of a base64 data URL under an object URL that lives as long as the page. Anything else, or a web view
// without the means, gets the data URL back unchanged: it shows the same, only at the old cost.
export function objectUrlOf(dataUrl) {
    const header = /^data:([^,;]*);base64,/.exec(dataUrl);
    if (!header || typeof Uint8Array.fromBase64 !== 'function' || typeof URL.createObjectURL !== 'function') {
        return dataUrl;
    }
    const bytes = Uint8Array.fromBase64(dataUrl.slice(header[0].length));
    return URL.createObjectURL(new Blob([bytes], { type: header[1] }));
}
