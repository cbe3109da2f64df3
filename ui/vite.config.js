import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';

export default defineConfig(({ mode }) => ({
    plugins: [sveltekit()],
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
    },
}));
