#!/usr/bin/env node
// Finds circles among the imports of the page's own modules: a module that, through its imports,
// ends up importing itself. Such a pair can only be loaded by evaluating one of them half-way, and
// it ties two concerns together so that neither can change alone. Type-only imports count as well:
// they join the two modules just as tightly for whoever reads or moves them.
//
//   node scripts/import-circles.mjs [source dir, default src]
//
// Prints every circle found and exits with 1, or exits with 0 when there is none. Imports are
// resolved the way the type checker resolves them (the nearest tsconfig.json), and only imports
// between files below the source dir are followed.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import ts from 'typescript';

const SOURCE = /\.(?:[cm]?ts|tsx)$/;

/** Every TypeScript file below `root`, as absolute paths. */
function sourceFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name === 'node_modules') continue;
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && SOURCE.test(entry.name)) files.push(full);
    }
  };
  walk(root);
  return files.sort();
}

/** The compiler options of the tsconfig.json nearest to `root`, or bundler resolution alone. */
function compilerOptions(root) {
  const configFile = ts.findConfigFile(root, ts.sys.fileExists);
  if (configFile) {
    const { config, error } = ts.readConfigFile(configFile, ts.sys.readFile);
    if (error) throw new Error(ts.flattenDiagnosticMessageText(error.messageText, '\n'));
    return ts.parseJsonConfigFileContent(config, ts.sys, dirname(configFile)).options;
  }
  return {
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    jsx: ts.JsxEmit.ReactJSX,
  };
}

/**
 * The import graph of the files below `root`: for each file (path relative to `root`, with '/'),
 * the files below `root` it imports, re-exports from or loads with `import()`.
 */
export function importGraph(root) {
  const base = resolve(root);
  const options = compilerOptions(base);
  const inside = (file) => {
    const rel = relative(base, file);
    return rel !== '' && !rel.startsWith('..') && !rel.split(sep).includes('node_modules');
  };
  const name = (file) => relative(base, file).split(sep).join('/');
  const graph = new Map();
  for (const file of sourceFiles(base)) {
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, true);
    const targets = new Set();
    for (const { fileName } of importedFiles) {
      const resolved = ts.resolveModuleName(fileName, file, options, ts.sys).resolvedModule;
      if (resolved && inside(resolved.resolvedFileName)) {
        targets.add(name(resolve(resolved.resolvedFileName)));
      }
    }
    graph.set(name(file), [...targets].sort());
  }
  return graph;
}

/** The groups of files that reach one another through imports (Tarjan's algorithm). */
function stronglyConnected(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) === index.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      groups.push(group.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return groups;
}

/** The shortest way from `start` back to itself, through the files of `group` only. */
function circleThrough(graph, group, start) {
  const members = new Set(group);
  const from = new Map();
  const queue = [start];
  for (let i = 0; i < queue.length; i++) {
    const v = queue[i];
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w)) continue;
      if (w === start) {
        const path = [start];
        for (let at = v; at !== start; at = from.get(at)) path.splice(1, 0, at);
        return [...path, start];
      }
      if (!from.has(w)) {
        from.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start, start];
}

/**
 * Every circle among the imports below `root`: one per group of files that import one another,
 * as the way from the group's first file (by name) back to itself.
 */
export function findImportCircles(root) {
  const graph = importGraph(root);
  return stronglyConnected(graph)
    .filter((group) => group.length > 1 || (graph.get(group[0]) ?? []).includes(group[0]))
    .map((group) => circleThrough(graph, group, group[0]))
    .sort((a, b) => a[0].localeCompare(b[0]));
}

function main(argv) {
  const here = dirname(fileURLToPath(import.meta.url));
  const root = resolve(argv[0] ?? join(here, '..', 'src'));
  const circles = findImportCircles(root);
  for (const circle of circles) console.error(`import circle: ${circle.join(' -> ')}`);
  if (circles.length > 0) {
    console.error(`${relative(process.cwd(), root) || '.'}: imports must not run in a circle`);
    return 1;
  }
  return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = main(process.argv.slice(2));
}
