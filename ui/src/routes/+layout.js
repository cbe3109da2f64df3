// Both pages are rendered in the web view only; the build writes one static shell page per route.
export const ssr = false;
export const prerender = true;
