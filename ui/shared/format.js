// Texts the main page and its views make from numbers and from the signed-in user.

const UNITS = ['KiB', 'MiB', 'GiB', 'TiB'];

// A size in bytes as people read it: "1023 B", "1.3 KiB", "1024.0 TiB"; empty for an unknown (negative) size.
export function formatSize(bytes) {
    if (bytes < 0) return '';
    if (bytes < 1024) return `${bytes} B`;
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
        value /= 1024;
        unit += 1;
    }
    return `${oneDecimal(value)} ${UNITS[unit]}`;
}

// Exactly one decimal, halves rounded up. toFixed would round the binary value, so that 1.25 could become 1.2.
function oneDecimal(value) {
    const tenths = Math.floor(value * 10 + 0.5);
    return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// The role badge of a user: its text and its class.
export function roleBadge(user) {
    if (user.is_platform_owner) return { text: 'Admin', className: 'ub-admin' };
    if (user.tier === 'pluss') return { text: 'Pluss', className: 'ub-pluss' };
    return { text: 'Medlem', className: 'ub-medlem' };
}

// The storage a user's role gives, for display only.
export function quotaText(user) {
    if (user.is_platform_owner) return 'Ubegrenset';
    return user.tier === 'pluss' ? '50 GB' : '5 GB';
}

// The crumbs of a folder path ("" is the top, named `top`): the top first, then one per part of the path,
// each with the path up to and including it.
export function crumbsOf(top, path) {
    const parts = path.split('/').filter((part) => part !== '');
    const crumbs = parts.map((part, i) => ({ label: part, path: parts.slice(0, i + 1).join('/') }));
    return [{ label: top, path: '' }, ...crumbs];
}

// The folder that holds `path` ("" for an item at the top).
export function parentOf(path) {
    return path.split('/').slice(0, -1).join('/');
}
