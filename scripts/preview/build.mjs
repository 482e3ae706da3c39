// Builds the libraries of React previews from node_modules into browser
// files that the program carries among its built-in files:
//   esm/<name>.js  one ES module per importable name, sharing chunks (one
//                  copy of React for every module)
//   tailwind.js    the Tailwind CSS browser script
//   babel.min.js   Babel standalone, as published
// and PACKAGES_FILE, the npm packages these files carry (one folder below
// NODE_MODULES a line), for the release's licence file.
// Usage: node build.mjs NODE_MODULES OUT_DIR PACKAGES_FILE
import { build } from 'esbuild';
import { createRequire } from 'node:module';
import { copyFile, mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { tailwindShims } from './tailwind-shims.mjs';

const [nodeModules, outDir, packagesFile] = process.argv.slice(2).map((p) => path.resolve(p));
if (!nodeModules || !outDir || !packagesFile) {
  console.error('usage: node build.mjs NODE_MODULES OUT_DIR PACKAGES_FILE');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(nodeModules, 'noop.js'));

// Module names a component may import. CommonJS packages get their named
// exports listed (a bundler cannot see them), ES packages are re-exported.
const COMMONJS = ['react', 'react/jsx-runtime', 'react/jsx-dev-runtime', 'react-dom', 'react-dom/client', 'lodash', 'papaparse'];
const ESM = ['lucide-react', 'recharts', 'd3', 'three', 'mathjs', 'date-fns'];

function wrapper(name) {
  const from = JSON.stringify(name);
  if (ESM.includes(name)) return `export * from ${from};\n`;
  const names = Object.keys(require(name)).filter((key) => /^[A-Za-z_$][\w$]*$/.test(key) && key !== 'default');
  return `import m from ${from};\nexport default m;\nexport const { ${names.join(', ')} } = m;\n`;
}

// The entries are virtual modules, and paths count from the folder above
// node_modules: the output is the same whatever folder it is built into.
const names = [...COMMONJS, ...ESM];
const entries = {
  name: 'preview-entries',
  setup(build) {
    build.onResolve({ filter: /^entry:/ }, (args) => ({ path: args.path.slice(6), namespace: 'entry' }));
    build.onLoad({ filter: /.*/, namespace: 'entry' }, (args) => ({ contents: wrapper(args.path), resolveDir: nodeModules, loader: 'js' }));
  },
};
await rm(outDir, { recursive: true, force: true });
await mkdir(outDir, { recursive: true });

const common = {
  absWorkingDir: path.dirname(nodeModules),
  bundle: true,
  minify: true,
  target: 'es2020',
  platform: 'browser',
  nodePaths: [nodeModules],
  define: { 'process.env.NODE_ENV': '"production"' },
  legalComments: 'eof',
  logLevel: 'warning',
  metafile: true,
};

// The package folder of every bundled file (input paths count from the
// folder above node_modules; a nested copy keeps its own folder).
const packages = new Set(['@babel/standalone']);
function notePackages(result) {
  for (const input of Object.keys(result.metafile.inputs)) {
    const match = /^(?:.*\/)?node_modules\/((?:@[^/]+\/)?[^/]+(?:\/node_modules\/(?:@[^/]+\/)?[^/]+)*)\//.exec(input);
    if (match) packages.add(match[1]);
  }
}

notePackages(await build({
  ...common,
  entryPoints: names.map((name) => ({ in: 'entry:' + name, out: name })),
  outdir: path.join(outDir, 'esm'),
  plugins: [entries],
  format: 'esm',
  splitting: true,
  chunkNames: 'chunks/[name]-[hash]',
}));

notePackages(await build({
  ...common,
  entryPoints: [path.join(here, 'tailwind.js')],
  outfile: path.join(outDir, 'tailwind.js'),
  format: 'iife',
  loader: { '.css': 'text' },
  // What the compiler asks of Node's globals, answered for a page.
  define: {
    ...common.define,
    __dirname: '"/"',
    'process.env.DEBUG': 'undefined',
    'process.env.JEST_WORKER_ID': 'undefined',
    'process.env.LANG': 'undefined',
  },
  plugins: [tailwindShims(nodeModules)],
}));

await copyFile(path.join(nodeModules, '@babel/standalone/babel.min.js'), path.join(outDir, 'babel.min.js'));
await writeFile(packagesFile, [...packages].sort().join('\n') + '\n');
