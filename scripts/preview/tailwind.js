// The Tailwind CSS browser script of React previews: Tailwind 3 compiled in
// the page. It collects the class names used in the document, generates
// their styles (with Tailwind's base and component layers and the contents of
// `<style type="text/tailwindcss">` elements) into one style element, and
// does so again whenever the document changes. A configuration may be set
// as `tailwind.config` before the first change is seen.
import postcss from 'postcss';
import processTailwindFeatures from 'tailwindcss/lib/processTailwindFeatures.js';
import resolveConfig from 'tailwindcss/lib/public/resolve-config.js';

const DIRECTIVES = '@tailwind base;@tailwind components;@tailwind utilities;';

const api = (window.tailwind = window.tailwind || {});
let context = null;
let output = null;
let lastHTML = '';
let scheduled = false;
let running = Promise.resolve();

function compile(html, css) {
  const plugin = {
    postcssPlugin: 'tailwindcss',
    Once(root, { result }) {
      return processTailwindFeatures(({ createContext }) => () => {
        if (!context) context = createContext(resolveConfig({ ...(api.config || {}), content: [] }), []);
        context.changedContent = [{ content: html, extension: 'html' }];
        return context;
      })(root, result);
    },
  };
  return postcss([plugin]).process(css, { from: undefined }).then((result) => result.css);
}

function userStyles() {
  return [...document.querySelectorAll('style[type="text/tailwindcss"]')].map((s) => s.textContent).join('\n');
}

async function rebuild() {
  scheduled = false;
  const html = document.documentElement.outerHTML;
  const css = DIRECTIVES + userStyles();
  if (html === lastHTML && output) return;
  lastHTML = html;
  const generated = await compile(html, css);
  if (!output || !output.isConnected) {
    output = document.createElement('style');
    output.setAttribute('data-tailwind', '');
    document.head.appendChild(output);
  }
  if (output.textContent !== generated) output.textContent = generated;
}

function schedule() {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(() => {
    running = running.then(rebuild).catch((err) => console.error(err));
  });
}

new MutationObserver((records) => {
  // Changes to the generated styles themselves are not content.
  if (records.every((r) => output && (r.target === output || r.target.parentNode === output))) return;
  schedule();
}).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'], characterData: true });

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', schedule);
schedule();
