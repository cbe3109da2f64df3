// What the page build and the shell give the pages' scripts, named for the type checks (npm run check).

// The API server the pages were built for (vite.config.js).
declare const __ZORV_API_BASE_URL__: string;

// The shell's page runtime (src/shell/page_runtime.js), there before any page script runs.
interface ZorvRuntime {
    readonly label: string;
    invoke(cmd: string, args?: object): Promise<unknown>;
    register(handler: (message: any) => void): number;
    unregister(id: number): void;
    receive(text: string): void;
}

interface Window {
    readonly __ZORV__: ZorvRuntime;
    // WebKit's message handler through which that runtime reaches the program.
    webkit: { messageHandlers: { zorv: { postMessage(text: string): Promise<string> } } };
}

// Only in newer web views: objectUrlOf looks before it uses it.
interface Uint8ArrayConstructor {
    fromBase64?(text: string): Uint8Array<ArrayBuffer>;
}
