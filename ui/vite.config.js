import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';

export default defineConfig(({ mode }) => ({
    plugins: [sveltekit()],
    // The API server the program was built for (its build passes ZORV_API_BASE_URL): the settings page names
    // its host as where error reports go. A page build of its own (the pages' tests) has a stand-in.
    define: {
        __ZORV_API_BASE_URL__: JSON.stringify(process.env.ZORV_API_BASE_URL ?? 'http://api.invalid'),
    },
    // Components under test run in jsdom, as in the web view: Svelte's browser build.
    resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
    build: {
        // The pages run only in the program's own WebKit.
        target: 'es2022',
    },
    test: {
        environment: 'jsdom',
        // Each view's tests sit beside it; the shared services' tests in tests/.
        include: ['**/*.test.js'],
        exclude: ['node_modules/**', 'build/**', '.svelte-kit/**'],
        // A few tests walk thousands of cases; on a machine busy with a build they take more than the default 5 s.
        testTimeout: 30_000,
    },
}));
