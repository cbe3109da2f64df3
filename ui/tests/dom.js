// What the component tests read from the drawn page, and the components they mounted.
import { mount, unmount } from 'svelte';

export const $ = (selector) => document.querySelector(selector);
export const $$ = (selector) => [...document.querySelectorAll(selector)];
// An element's text with its runs of white space made one space, as it reads.
export const text = (element) => element?.textContent.replace(/\s+/g, ' ').trim();
// An element's classes without the style scoping ones.
export const classes = (element) => [...element.classList].filter((name) => !name.startsWith('svelte-'));
// The drawn size of the element's (first) icon.
export const icon = (element) => element.querySelector('svg')?.getAttribute('width');

const mounted = [];

// Mounts a component into the document body; `unmountAll` takes every one away again.
export function mountInBody(component, props) {
    mounted.push(mount(component, { target: document.body, props }));
}

export function unmountAll() {
    for (const component of mounted.splice(0)) unmount(component);
    document.body.innerHTML = '';
}
