import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    Channel,
    currentWindowLabel,
    DRAG_EVENTS,
    emit,
    emitTo,
    invoke,
    listen,
    onDragDropEvent,
} from '../shared/bridge.js';
import { installRuntime } from './runtime.js';

let shell;
beforeAll(() => {
    shell = installRuntime('main');
});
beforeEach(() => {
    shell.calls.length = 0;
    shell.native.answer = () => ({ ok: null });
});

describe('bridge', () => {
    it('calls through the shell and knows its window', async () => {
        shell.native.answer = ({ cmd }) => ({ ok: `${cmd} svarte` });
        await expect(invoke('ping')).resolves.toBe('ping svarte');
        expect(currentWindowLabel()).toBe('main');
    });

    it('passes a channel as its id and delivers its messages in order', async () => {
        const messages = [];
        const channel = new Channel((message) => messages.push(message));
        await invoke('plugin:updater|download_and_install', { onEvent: channel });
        expect(shell.calls[0].args).toEqual({ onEvent: { __zorvChannel: channel.id } });
        shell.push([channel.id], { event: 'Started', data: { contentLength: 10 } });
        shell.push([channel.id], { event: 'Finished' });
        expect(messages.map((m) => m.event)).toEqual(['Started', 'Finished']);
    });

    it('subscribes and unsubscribes an event listener on the native side', async () => {
        const handler = vi.fn();
        const unlisten = await listen('settings-saved', handler);
        const [{ cmd, args }] = shell.calls;
        expect(cmd).toBe('plugin:event|listen');
        expect(args.event).toBe('settings-saved');
        shell.push([args.handler], { event: 'settings-saved', payload: null });
        expect(handler).toHaveBeenCalledWith({ event: 'settings-saved', payload: null });

        await unlisten();
        expect(shell.calls[1]).toEqual({
            cmd: 'plugin:event|unlisten',
            args: { event: 'settings-saved', eventId: args.handler },
        });
        shell.push([args.handler], { event: 'settings-saved', payload: null });
        expect(handler).toHaveBeenCalledTimes(1);
    });

    it('drops the local handler when the native side refuses the subscription', async () => {
        shell.native.answer = () => ({ err: 'Command plugin:event|listen not allowed by ACL' });
        const handler = vi.fn();
        await expect(listen('x', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
        shell.push([shell.calls[0].args.handler], {});
        expect(handler).not.toHaveBeenCalled();
    });

    it('emits to every window or to one', async () => {
        await emit('logged-out');
        await emitTo('settings', 'mount-changed', { drive: 'L:' });
        expect(shell.calls).toEqual([
            { cmd: 'plugin:event|emit', args: { event: 'logged-out', payload: null } },
            {
                cmd: 'plugin:event|emit_to',
                args: { target: 'settings', event: 'mount-changed', payload: { drive: 'L:' } },
            },
        ]);
    });

    it('turns the four file-drop events into one handler call each', async () => {
        const seen = [];
        const unlisten = await onDragDropEvent((event) => seen.push(event));
        const ids = Object.fromEntries(shell.calls.map(({ args }) => [args.event, args.handler]));
        expect(Object.keys(ids).sort()).toEqual(Object.values(DRAG_EVENTS).sort());

        const position = { x: 10, y: 20 };
        shell.push([ids[DRAG_EVENTS.enter]], {
            event: DRAG_EVENTS.enter,
            payload: { paths: ['/tmp/ø.txt'], position },
        });
        shell.push([ids[DRAG_EVENTS.over]], { event: DRAG_EVENTS.over, payload: { position } });
        shell.push([ids[DRAG_EVENTS.drop]], {
            event: DRAG_EVENTS.drop,
            payload: { paths: ['/tmp/ø.txt'], position },
        });
        shell.push([ids[DRAG_EVENTS.leave]], { event: DRAG_EVENTS.leave, payload: null });
        expect(seen).toEqual([
            { type: 'enter', paths: ['/tmp/ø.txt'], position },
            { type: 'over', paths: [], position },
            { type: 'drop', paths: ['/tmp/ø.txt'], position },
            { type: 'leave', paths: [], position: null },
        ]);

        shell.calls.length = 0;
        await unlisten();
        expect(shell.calls.map((c) => c.cmd)).toEqual(Array(4).fill('plugin:event|unlisten'));
    });
});
