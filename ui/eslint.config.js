import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';

export default [
    { ignores: ['build/', '.svelte-kit/', 'node_modules/'] },
    js.configs.recommended,
    ...svelte.configs.recommended,
    {
        languageOptions: {
            globals: {
                ...globals.browser,
                // Set by the page build (vite.config.js).
                __ZORV_API_BASE_URL__: 'readonly',
            },
        },
    },
    {
        // The build's configuration and the tests run in Node (vitest gives modules __dirname).
        files: ['*.config.js', 'tests/**', '**/*.test.js'],
        languageOptions: { globals: globals.node },
    },
];
