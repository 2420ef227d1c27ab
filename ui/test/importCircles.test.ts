// @vitest-environment node
// The check of the lint step that no module of the page imports itself through others.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { findImportCircles } from '../scripts/import-circles.mjs';

const SCRIPT = join(__dirname, '..', 'scripts', 'import-circles.mjs');

let dirs: string[] = [];
afterEach(() => {
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

/** A tree of files (paths relative to its top); the sources checked are those below `src/`. */
function tree(files: Record<string, string>): string {
  const top = mkdtempSync(join(tmpdir(), 'kelv-circles-'));
  dirs.push(top);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(top, path)), { recursive: true });
    writeFileSync(join(top, path), text);
  }
  return join(top, 'src');
}

describe('import circles', () => {
  it.each<{ name: string; files: Record<string, string>; circles: string[][] }>([
    {
      name: 'two modules importing each other',
      files: {
        'src/a.ts': "import { b } from './b';\nexport const a = () => b;",
        'src/b.ts': "import { a } from './a';\nexport const b = () => a;",
      },
      circles: [['a.ts', 'b.ts', 'a.ts']],
    },
    {
      name: 'a type-only import closing it',
      files: {
        'src/health.ts': "import type { Rest } from './rest';\nexport type Source = Rest;",
        'src/rest.ts': "import type { Source } from './health';\nexport type Rest = Source[];",
      },
      circles: [['health.ts', 'rest.ts', 'health.ts']],
    },
    {
      name: 'a re-export and a lazy import() closing it',
      files: {
        'src/a.ts': "export * from './b';",
        'src/b.ts': "export const load = () => import('./a');",
      },
      circles: [['a.ts', 'b.ts', 'a.ts']],
    },
    {
      name: 'three steps through a folder index and a .tsx module',
      files: {
        'src/lib/index.ts': "export { view } from '../views/View';",
        'src/views/View.tsx': "import { part } from './part';\nexport const view = part;",
        'src/views/part.ts': "import '../lib';\nexport const part = 1;",
      },
      circles: [['lib/index.ts', 'views/View.tsx', 'views/part.ts', 'lib/index.ts']],
    },
    {
      name: 'a module importing itself',
      files: { 'src/a.ts': "import './a';" },
      circles: [['a.ts', 'a.ts']],
    },
    {
      name: 'two separate circles, each named',
      files: {
        'src/a.ts': "import './b';",
        'src/b.ts': "import './a';\nimport './c';",
        'src/c.ts': "import './d';",
        'src/d.ts': "import './c';",
      },
      circles: [
        ['a.ts', 'b.ts', 'a.ts'],
        ['c.ts', 'd.ts', 'c.ts'],
      ],
    },
    {
      name: 'the shortest way round of a larger group',
      files: {
        'src/a.ts': "import './b';\nimport './c';",
        'src/b.ts': "import './c';",
        'src/c.ts': "import './a';",
      },
      circles: [['a.ts', 'c.ts', 'a.ts']],
    },
    {
      name: 'a diamond, which is no circle',
      files: {
        'src/a.ts': "import './b';\nimport './c';",
        'src/b.ts': "import './d';",
        'src/c.ts': "import './d';",
        'src/d.ts': 'export {};',
      },
      circles: [],
    },
    {
      name: 'packages and files outside the tree, which are not followed',
      files: {
        'src/a.ts': "import { h } from 'preact';\nimport '../outside';\nexport const a = h;",
        'outside.ts': "import './src/a';",
      },
      circles: [],
    },
  ])('$name', ({ files, circles }) => {
    expect(findImportCircles(tree(files))).toEqual(circles);
  });

  // Loading the type checker in a fresh process takes seconds on a busy machine.
  it('fails the lint step on a circle, naming its files', { timeout: 60_000 }, () => {
    const run = spawnSync(
      process.execPath,
      [SCRIPT, tree({ 'src/timer/a.ts': "import '../b';", 'src/b.ts': "import './timer/a';" })],
      { encoding: 'utf8' },
    );
    expect(run.status).toBe(1);
    expect(run.stderr).toContain('import circle: b.ts -> timer/a.ts -> b.ts');
  });
});
