import { describe, expect, it, vi } from 'vitest';
import { confirmDialog } from '../shared/dialog.js';

describe('confirmDialog', () => {
    it.each([
        ['Ok', true],
        ['Cancel', false],
        ['Yes', false],
        ['ok', false],
        [null, false],
        [true, false],
    ])('answers %j as %s', async (answer, expected) => {
        const send = vi.fn(async () => answer);
        await expect(confirmDialog('Slette?', { title: 'Bekreft', kind: 'warning' }, send)).resolves.toBe(
            expected,
        );
        expect(send).toHaveBeenCalledWith('plugin:dialog|message', {
            message: 'Slette?',
            title: 'Bekreft',
            buttons: 'OkCancel',
            kind: 'warning',
        });
    });

    it('leaves the kind out when none is given', async () => {
        const send = vi.fn(async () => 'Ok');
        await confirmDialog('Sikker?', { title: 'Bekreft' }, send);
        expect(send).toHaveBeenCalledWith('plugin:dialog|message', {
            message: 'Sikker?',
            title: 'Bekreft',
            buttons: 'OkCancel',
        });
    });

    it('passes a failure of the message box on to the caller', async () => {
        const send = vi.fn(async () => {
            throw 'Command plugin:dialog|message not allowed by ACL';
        });
        await expect(confirmDialog('x', { title: 'y' }, send)).rejects.toBe(
            'Command plugin:dialog|message not allowed by ACL',
        );
    });
});
