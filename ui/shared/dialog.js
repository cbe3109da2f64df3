// The yes/no question of the pages, through the shell's message box.
import { invoke } from './bridge.js';

/**
 * @param {string} message
 * @param {{ title?: string, kind?: string }} [options]
 * @param {typeof invoke} [send]
 */
export async function confirmDialog(message, { title, kind } = {}, send = invoke) {
    const options = { message, title, buttons: 'OkCancel' };
    if (kind !== undefined) options.kind = kind;
    return (await send('plugin:dialog|message', options)) === 'Ok';
}
