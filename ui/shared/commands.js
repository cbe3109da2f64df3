// invokeCommand: how the pages call the program's commands. Every failure is reported and then handed on
// unchanged, so the caller decides what to show.
import { invoke } from './bridge.js';
import { errorText, reportError } from './errors.js';

export function createCommandInvoker({ send = invoke, report = reportError } = {}) {
    return async function invokeCommand(cmd, args = {}) {
        try {
            return await send(cmd, args);
        } catch (error) {
            if (cmd !== 'telemetry_report') {
                report('error', `invoke ${cmd}: ${errorText(error)}`, undefined, { cmd });
            }
            throw error;
        }
    };
}

export const invokeCommand = createCommandInvoker();
