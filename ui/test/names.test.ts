// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMANDS, EVENTS, SHELL_COMMANDS } from '../src/bridge/names';

// The native side keeps the same names in one C++ table; the two must not drift apart.
const HEADER = join(__dirname, '..', '..', 'src', 'app', 'bridge', 'names.h');

function cppList(source: string, name: string): string[] {
  const match = new RegExp(`${name}\\s*=\\s*\\{([\\s\\S]*?)\\};`).exec(source);
  if (!match) throw new Error(`${name} not found`);
  return [...match[1]!.matchAll(/"([^"]*)"/g)].map((m) => m[1]!);
}

describe.skipIf(!existsSync(HEADER))('names shared with the native table', () => {
  const header = existsSync(HEADER) ? readFileSync(HEADER, 'utf8') : '';

  it.each([
    ['kCommands', Object.keys(COMMANDS)],
    ['kShellCommands', Object.keys(SHELL_COMMANDS)],
    ['kEvents', Object.keys(EVENTS)],
  ])('%s', (name, ours) => {
    expect([...ours].sort()).toEqual(cppList(header, name).sort());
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
