import adapter from '@sveltejs/adapter-static';

// The native build writes the pages into its own build folder (ZORV_PAGES_OUT), from which they are
// compressed into the program; a plain `npm run build` writes them to ui/build.
const out = process.env.ZORV_PAGES_OUT ?? 'build';

export default {
    kit: {
        adapter: adapter({ pages: out, assets: out, strict: true }),
        // Unknown addresses are answered with index.html, so its scripts must not depend on the address.
        paths: { relative: false },
        alias: {
            $shared: 'shared',
            $main: 'main',
            $settings: 'settings',
            $views: 'views',
        },
    },
};
