// Keyboard focus for what the main page lays over the window (the context menu, the name dialogs, the
// lightbox): while one is open, Tab goes round inside it instead of reaching the page behind its overlay; when
// it closes, the focus goes back to what had it before it opened.

const FOCUSABLE =
    'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select, [tabindex="0"]';

function focusables(node) {
    return [...node.querySelectorAll(FOCUSABLE)];
}

// An attachment for an overlay's box; `focusInside(box)` moves the focus into it as it opens. (The box's own
// content must not take the focus before: what has it then is what the focus goes back to.)
export function trapFocus(focusInside) {
    return (node) => {
        const opener = document.activeElement;
        focusInside(node);

        // Every Tab is taken here, round the box's own elements in their order. (By the key's place: with Shift
        // held, X may name it ISO_Left_Tab, which the page sees as an unidentified key.)
        function onkeydown(event) {
            if (event.key !== 'Tab' && event.code !== 'Tab') return;
            const inside = focusables(node);
            if (inside.length === 0) return;
            event.preventDefault();
            const at = inside.indexOf(document.activeElement);
            const next = at === -1 && event.shiftKey ? -1 : at + (event.shiftKey ? -1 : 1);
            inside.at(next % inside.length).focus({ focusVisible: true });
        }

        document.addEventListener('keydown', onkeydown, true);
        return () => {
            document.removeEventListener('keydown', onkeydown, true);
            // Only when the focus was still inside (or has gone with the box): a click elsewhere keeps its own.
            const at = document.activeElement;
            const lost = at === null || at === document.body || node.contains(at);
            if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus();
        };
    };
}

// For `trapFocus`: the focus on the first element inside the box that takes it.
export const focusFirst = (node) => focusables(node)[0]?.focus();

// Arrow keys for a menu's items: down and up step through them (round at the ends), Home and End go to the
// first and the last. Enter and Space press the focused item, as for any button.
export function menuKeys(event) {
    const items = focusables(event.currentTarget);
    const at = items.indexOf(document.activeElement);
    const next = {
        ArrowDown: (at + 1) % items.length,
        ArrowUp: at <= 0 ? items.length - 1 : at - 1,
        Home: 0,
        End: items.length - 1,
    }[event.key];
    if (next === undefined || items.length === 0) return;
    event.preventDefault();
    items[next].focus({ focusVisible: true });
}
