// A recorded stand-in for the native calls of a view, for its tests. Each call is kept as { cmd, args }.
// A command with an answer in `answers` gets it (a function is called with the arguments and may throw to
// fail the call); any other call stays open until the test settles it with `call.resolve` or `call.reject`.
export function recordCalls(answers = {}) {
    const calls = [];
    function invoke(cmd, args = {}) {
        const call = { cmd, args };
        calls.push(call);
        if (!Object.hasOwn(answers, cmd)) {
            // Kept out of the record's own keys, so that tests compare calls as { cmd, args }.
            return new Promise((resolve, reject) => {
                const end = (how) => (value) => {
                    Object.defineProperty(call, 'settled', { value: true });
                    how(value);
                };
                Object.defineProperties(call, { resolve: { value: end(resolve) }, reject: { value: end(reject) } });
            });
        }
        const answer = answers[cmd];
        return Promise.resolve().then(() => (typeof answer === 'function' ? answer(args) : answer));
    }
    return {
        invoke,
        calls,
        answers,
        names: () => calls.map((call) => call.cmd),
        open: (cmd) => calls.filter((call) => call.cmd === cmd && call.resolve && !call.settled),
        clear: () => (calls.length = 0),
    };
}

// Lets every answer already given reach its caller, and what those callers start in turn.
export function settle() {
    return new Promise((resolve) => setTimeout(resolve, 0));
}
