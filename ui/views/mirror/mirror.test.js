import { describe, expect, it, vi } from 'vitest';
import { createFakeNative, failWith, settle } from '../../tests/fake-native.js';
import { logBlock } from './log_block.js';
import { Mirror } from './mirror.svelte.js';

// Animation frames that run only when the test says so.
function frames() {
    const queued = [];
    return {
        request: (draw) => queued.push(draw),
        get pending() {
            return queued.length;
        },
        run() {
            for (const draw of queued.splice(0)) draw();
        },
    };
}

// A run stays open (the mirror is running) unless the test gives `run_mirror` an answer.
function view(answers = {}) {
    const fake = createFakeNative(answers);
    const runs = 'run_mirror' in answers ? [] : fake.hold('run_mirror');
    const loadActivity = vi.fn();
    const frame = frames();
    const mirror = new Mirror(fake.native, { loadActivity, requestFrame: frame.request });
    return { mirror, fake, runs, loadActivity, frame };
}

// A log block on a real element, connected to the view.
function shown(mirror) {
    const pre = document.createElement('pre');
    mirror.attachLog(logBlock(pre));
    return pre;
}

describe('the source folder', () => {
    it('shows the saved folder', async () => {
        const { mirror } = view({ get_settings: { source_dir: 'C:\\Users\\me\\prosjekt', excludes: [] } });
        await mirror.loadSourceFolder();
        expect(mirror.sourceFolder).toBe('C:\\Users\\me\\prosjekt');
    });

    it('keeps its text and hands the failure on when the settings cannot be read', async () => {
        const { mirror } = view({
            get_settings: failWith('database is locked'),
        });
        mirror.sourceFolder = '/home/me/prosjekt';
        await expect(mirror.loadSourceFolder()).rejects.toBe('database is locked');
        expect(mirror.sourceFolder).toBe('/home/me/prosjekt');
    });
});

describe('a run', () => {
    it.each([
        [true, 'trial'],
        [false, 'real'],
    ])('dryRun %s starts a %s run at once, on an empty log', async (dryRun) => {
        const { mirror, fake, frame } = view();
        const pre = shown(mirror);
        mirror.onMirrorLog('▶ gammel linje');
        frame.run();

        mirror.startMirrorRun(dryRun);
        expect(fake.calls).toEqual([{ cmd: 'run_mirror', args: { dryRun } }]);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([true, false]);
        expect(mirror.mirrorLog).toEqual([]);
        expect(mirror.hasLog).toBe(false);
        expect(pre.textContent).toBe('');

        mirror.onMirrorLog('▶ DRY-RUN: /home/me/prosjekt → Sync/PC/prosjekt');
        frame.run();
        expect(pre.textContent).toBe('▶ DRY-RUN: /home/me/prosjekt → Sync/PC/prosjekt');
    });

    it('starts nothing while a run is going', async () => {
        const { mirror, fake } = view();
        mirror.startMirrorRun(true);
        mirror.onMirrorLog('linje');
        mirror.startMirrorRun(false);
        expect(fake.names()).toEqual(['run_mirror']);
        expect(mirror.mirrorLog).toEqual(['linje']);
    });

    it("shows the mirror's refusal and is idle again, with no end event", async () => {
        const { mirror, loadActivity } = view({
            run_mirror: failWith('Ingen kilde-mappe valgt. Sett den i Innstillinger.'),
        });
        await mirror.startMirrorRun(false);
        expect(mirror.mirrorLog).toEqual(['⚠️ Feil: Ingen kilde-mappe valgt. Sett den i Innstillinger.']);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([false, false]);
        expect(loadActivity).not.toHaveBeenCalled();
    });

    it.each([
        [0, '✅ Ferdig (ingen feil).'],
        [-1, '⚠️ Avsluttet med kode -1.'],
        [3, '⚠️ Avsluttet med kode 3.'],
        [143, '⚠️ Avsluttet med kode 143.'],
    ])('ends on "mirror-done" %i with %j and loads the history', async (code, line) => {
        const { mirror, runs, loadActivity } = view();
        mirror.startMirrorRun(true);
        mirror.onMirrorLog('Transferred: 0 B / 0 B, -, 0 B/s, ETA -');
        mirror.onMirrorDone(code);
        expect(mirror.mirrorLog).toEqual(['Transferred: 0 B / 0 B, -, 0 B/s, ETA -', line]);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([false, false]);
        expect(loadActivity).toHaveBeenCalledTimes(1);
        // A successful answer of the run after its end changes nothing.
        runs[0].resolve(code);
        await settle();
        expect(mirror.mirrorLog).toHaveLength(2);
    });

    it('takes lines of a run this page did not start', () => {
        const { mirror } = view();
        mirror.onMirrorLog('▶ SPEILING: /data → Sync/PC/data');
        expect(mirror.mirrorLog).toEqual(['▶ SPEILING: /data → Sync/PC/data']);
        expect(mirror.hasLog).toBe(true);
    });
});

describe('stopping', () => {
    it('sends one stop however often "Stopp" is clicked, until the run ends', async () => {
        const { mirror, fake } = view({ stop_mirror: null });
        mirror.startMirrorRun(false);
        await Promise.all([mirror.stopMirrorRun(), mirror.stopMirrorRun()]);
        expect(fake.names()).toEqual(['run_mirror', 'stop_mirror']);
        expect(mirror.mirrorLog).toEqual(['⏹ Stopper speiling …']);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([true, true]);

        mirror.onMirrorDone(143);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([false, false]);
        expect(mirror.mirrorLog.at(-1)).toBe('⚠️ Avsluttet med kode 143.');
    });

    it('shows a failed stop and stays stopping until the run ends by itself', async () => {
        const { mirror, fake } = view({
            stop_mirror: failWith('Kunne ikke stoppe speiling: No such process'),
        });
        mirror.startMirrorRun(false);
        await mirror.stopMirrorRun();
        await mirror.stopMirrorRun();
        expect(mirror.mirrorLog).toEqual([
            '⚠️ Kunne ikke stoppe: Kunne ikke stoppe speiling: No such process',
        ]);
        expect(fake.names()).toEqual(['run_mirror', 'stop_mirror']);
        expect(mirror.mirrorStopping).toBe(true);
        mirror.onMirrorDone(0);
        expect(mirror.mirrorStopping).toBe(false);
    });

    it('keeps stopping across a run that failed to start, until a run ends', async () => {
        const { mirror, runs } = view({ stop_mirror: null });
        mirror.startMirrorRun(false);
        await mirror.stopMirrorRun();
        runs[0].reject('Kunne ikke starte rclone: No such file or directory');
        await settle();
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([false, true]);

        mirror.startMirrorRun(true);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([true, true]);
        mirror.onMirrorDone(0);
        expect([mirror.mirrorRunning, mirror.mirrorStopping]).toEqual([false, false]);
    });
});

describe('the log on screen', () => {
    it('hands the lines of one frame to the block in one batch, in order', () => {
        const { mirror, frame } = view();
        const batches = [];
        mirror.attachLog({ reset: () => {}, append: (lines) => batches.push(lines) });
        for (let i = 1; i <= 1000; i++) mirror.onMirrorLog(`linje ${i}`);
        expect(frame.pending).toBe(1);
        expect(batches).toEqual([]);
        frame.run();
        mirror.onMirrorLog('linje 1001');
        frame.run();
        const lines = Array.from({ length: 1001 }, (_, i) => `linje ${i + 1}`);
        expect(batches).toEqual([lines.slice(0, 1000), ['linje 1001']]);
        expect(mirror.mirrorLog).toEqual(lines);
    });

    it('fills the block with the lines joined by line feeds, in blocks of 25 lines, eight to a group', () => {
        const pre = document.createElement('pre');
        const block = logBlock(pre);
        const lines = Array.from({ length: 700 }, (_, i) => `linje ${i + 1}`);
        const count = (part) => part.textContent.split('\n').filter(Boolean).length;
        block.reset(lines.slice(0, 10));
        block.append(lines.slice(10, 201));
        block.append(lines.slice(201));
        expect(pre.textContent).toBe(lines.join('\n'));
        expect([...pre.children].map(count)).toEqual([200, 200, 200, 100]);
        expect([...pre.children].flatMap((group) => [...group.children].map(count))).toEqual(
            Array(28).fill(25),
        );

        block.reset(lines.slice(0, 30));
        expect([...pre.children[0].children].map(count)).toEqual([25, 5]);
        block.reset(['ny']);
        expect(pre.textContent).toBe('ny');
        block.reset([]);
        expect(pre.textContent).toBe('');
    });

    it('keeps its newest line in view until the user scrolls it up, and again once they are back at its end', () => {
        // A layout of its own: 10 px a line, 100 px in view, and whatever the lines grow by once laid out.
        const pre = document.createElement('pre');
        document.body.append(pre);
        let top = 0;
        let grown = 0;
        const height = () => pre.textContent.split('\n').length * 10 + grown;
        const scrollTo = (to) => {
            top = Math.max(0, Math.min(to, height() - 100));
            pre.dispatchEvent(new Event('scroll'));
        };
        Object.defineProperties(pre, {
            clientHeight: { value: 100 },
            scrollHeight: { get: height },
            scrollTop: { get: () => top, set: scrollTo },
        });
        const numbered = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `linje ${from + i}`);
        const frame = frames();
        const block = logBlock(pre, frame.request);
        const drawn = () => {
            frame.run();
            return pre.scrollTop;
        };

        block.reset(numbered(1, 30));
        expect(drawn()).toBe(200);
        block.append(numbered(31, 50));
        expect(drawn()).toBe(400);
        // Laid out, the lines in view take more room than their estimate: it looks again in the next frame,
        // and that is no scrolling up.
        grown = 30;
        pre.dispatchEvent(new Event('scroll'));
        expect([frame.pending, drawn(), frame.pending]).toEqual([1, 430, 1]);
        expect([drawn(), drawn(), drawn(), frame.pending]).toEqual([430, 430, 430, 0]);

        // The wheel upwards: the log stays where the user put it.
        pre.dispatchEvent(new WheelEvent('wheel', { deltaY: -120 }));
        scrollTo(300);
        block.append(numbered(51, 80));
        expect(drawn()).toBe(300);
        // Back at the end by the wheel: it follows again.
        pre.dispatchEvent(new WheelEvent('wheel', { deltaY: 120 }));
        scrollTo(height());
        block.append(numbered(81, 90));
        expect(drawn()).toBe(height() - 100);

        // The keys upwards, with the log's text selected.
        document.getSelection().selectAllChildren(pre);
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp' }));
        scrollTo(200);
        block.append(numbered(91, 95));
        expect(drawn()).toBe(200);

        // A new run's log starts at its end again.
        block.reset(numbered(1, 40));
        expect(drawn()).toBe(height() - 100);
        block.destroy();
        pre.remove();
    });

    it('keeps the blocks it has passed from layout while it follows, and lays them out for reading up', () => {
        const pre = document.createElement('pre');
        const block = logBlock(pre, frames().request);
        const numbered = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `linje ${from + i}`);
        const kept = () => [...pre.querySelectorAll('div > div')].map((part) => part.style.contentVisibility);

        block.reset(numbered(1, 100));
        expect(kept()).toEqual(['hidden', 'hidden', '', '']);
        // A press in its text (to select it) shows all, and the log goes on following.
        pre.dispatchEvent(new Event('pointerdown'));
        expect(kept()).toEqual(['', '', '', '']);
        block.append(numbered(101, 125));
        expect(kept()).toEqual(['', '', 'hidden', '', '']);

        pre.dispatchEvent(new WheelEvent('wheel', { deltaY: -120 }));
        block.append(numbered(126, 175));
        expect(kept()).toEqual(['', '', '', '', '', '', '']);
        expect(pre.textContent).toBe(numbered(1, 175).join('\n'));
    });

    it('keeps the groups it has passed from layout too, and lays them out for reading up', () => {
        const pre = document.createElement('pre');
        const block = logBlock(pre, frames().request);
        const numbered = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `linje ${from + i}`);
        const kept = () =>
            [...pre.children].map((group) => /** @type {HTMLElement} */ (group).style.contentVisibility);

        // Two full groups of 200 lines and one line in a third: the first holds none of the last two blocks.
        block.reset(numbered(1, 401));
        expect(kept()).toEqual(['hidden', '', '']);
        pre.dispatchEvent(new WheelEvent('wheel', { deltaY: -120 }));
        expect(kept()).toEqual(['', '', '']);
        // Not following, nothing more is kept from layout.
        block.append(numbered(402, 1000));
        expect(kept()).toEqual(['', '', '', '', '']);
        expect(pre.textContent).toBe(numbered(1, 1000).join('\n'));
    });

    it('shows outside text as text', () => {
        const { mirror, frame } = view();
        const pre = shown(mirror);
        mirror.onMirrorLog('<img src=x onerror="alert(1)">.png: Copied (new)');
        mirror.onMirrorLog('a & b <b>fet</b>');
        frame.run();
        expect(pre.querySelector('img, b')).toBe(null);
        expect(pre.textContent).toBe('<img src=x onerror="alert(1)">.png: Copied (new)\na & b <b>fet</b>');
    });

    it('gives a block shown later the whole log, and a block no longer shown nothing', () => {
        const { mirror, frame } = view();
        const first = document.createElement('pre');
        const detach = mirror.attachLog(logBlock(first));
        mirror.onMirrorLog('en');
        detach();
        mirror.onMirrorLog('to');
        mirror.onMirrorLog('tre');
        frame.run();
        expect(first.textContent).toBe('');

        const second = shown(mirror);
        expect(second.textContent).toBe('en\nto\ntre');
        mirror.onMirrorLog('fire');
        frame.run();
        expect(second.textContent).toBe('en\nto\ntre\nfire');
    });

    it('asks for no frame while no block shows the log', () => {
        const { mirror, frame } = view();
        mirror.onMirrorLog('en');
        expect(frame.pending).toBe(0);
    });
});
