// Stand-ins for the Node modules that Tailwind's compiler imports but does
// not need in a page: the only file it reads there is its base style sheet,
// which is built in.
import path from 'node:path';

export function tailwindShims(nodeModules) {
  const preflight = path.join(nodeModules, 'tailwindcss/lib/css/preflight.css');
  return {
    name: 'tailwind-shims',
    // The base style sheet is read as text.
    setup(build) {
      build.onResolve({ filter: /^(fs|path|url|os|module|crypto)$/ }, (args) => ({ path: args.path, namespace: 'node-shim' }));
      build.onLoad({ filter: /^fs$/, namespace: 'node-shim' }, () => ({
        contents: `import preflight from ${JSON.stringify(preflight)};
          export function readFileSync() { return preflight; }
          export function statSync() { return null; }
          export function existsSync() { return false; }
          export const promises = { readFile: async () => '' };
          export default { readFileSync, statSync, existsSync, promises };`,
        resolveDir: nodeModules,
        loader: 'js',
      }));
      build.onLoad({ filter: /^path$/, namespace: 'node-shim' }, () => ({
        contents: `export function join(...parts) { return parts.join('/'); }
          export function resolve(...parts) { return parts.join('/'); }
          export function dirname(p) { return p.replace(/\\/[^/]*$/, ''); }
          export function extname(p) { const m = /\\.[^./]*$/.exec(p); return m ? m[0] : ''; }
          export const sep = '/';
          export default { join, resolve, dirname, extname, sep };`,
        loader: 'js',
      }));
      // Tailwind hashes style sheets only to notice that they changed.
      build.onLoad({ filter: /^crypto$/, namespace: 'node-shim' }, () => ({
        contents: `export function createHash() {
            let h = 0x811c9dc5;
            const hash = {
              update(text) { for (const c of String(text)) h = Math.imul(h ^ c.codePointAt(0), 0x01000193) >>> 0; return hash; },
              digest() { return h.toString(16); },
            };
            return hash;
          }
          export default { createHash };`,
        loader: 'js',
      }));
      build.onLoad({ filter: /^(url|os|module)$/, namespace: 'node-shim' }, () => ({ contents: 'export default {};', loader: 'js' }));
    },
  };
}
