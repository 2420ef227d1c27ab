// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMANDS, EVENTS, SHELL_COMMANDS } from '../src/bridge/names';

// The native side keeps its commands, their arguments and the events in one C++ table, which a
// small program of the native build prints as JSON; the two must not drift apart. The native test
// run names that program in KELV_BRIDGE_TABLE; a page-only run uses the default build's, when it
// has been built.
const NAMED = process.env.KELV_BRIDGE_TABLE;
const TOOL = NAMED || join(__dirname, '..', '..', 'build', 'kelv-bridge-table');

interface NativeTable {
  commands: Record<string, Record<string, string>>;
  shellCommands: Record<string, Record<string, string>>;
  events: Record<string, string>;
}

// Command names, and for each its argument names with their types in order: the order of the
// arguments matters, since the core decodes them in table order and reports the first that fails.
function entries(map: Record<string, Record<string, string>>): [string, [string, string][]][] {
  return Object.entries(map)
    .map(([name, args]): [string, [string, string][]] => [name, Object.entries(args)])
    .sort(([a], [b]) => a.localeCompare(b));
}

describe.skipIf(!NAMED && !existsSync(TOOL))('the page map and the native table', () => {
  const native = (): NativeTable => {
    if (!existsSync(TOOL)) throw new Error(`${TOOL} is missing`);
    return JSON.parse(execFileSync(TOOL, { encoding: 'utf8' })) as NativeTable;
  };
  const table = native();

  it.each([
    ['commands', COMMANDS, table.commands],
    ['shell commands', SHELL_COMMANDS, table.shellCommands],
  ] as const)('%s: names, arguments and their types', (_, ours, theirs) => {
    expect(entries(ours)).toEqual(entries(theirs));
  });

  it('events and who sends them', () => {
    const sorted = (map: Record<string, string>) =>
      Object.entries(map).sort(([a], [b]) => a.localeCompare(b));
    expect(sorted(EVENTS)).toEqual(sorted(table.events));
  });
});

describe('the command table', () => {
  it('lists the eighteen commands with begin_capture arguments in decoding order', () => {
    expect(Object.keys(COMMANDS)).toHaveLength(18);
    expect(Object.keys(COMMANDS.begin_capture)).toEqual([
      'token',
      'backend',
      'sessionId',
      'screenshotsPerBlock',
      'blur',
      'idleMinutes',
      'baseElapsedSecs',
    ]);
  });
});
