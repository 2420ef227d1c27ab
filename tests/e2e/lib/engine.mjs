// What the web engine's allocator is set to in a running process, read from the process's memory
// at the address its library exports for it.
import { closeSync, openSync, readFileSync, readSync } from "node:fs";
import { run } from "./harness.mjs";

/** The period, in milliseconds, at which the engine's allocator hands freed pages back in `pid`. */
export function scavengerPeriodMs(pid) {
  const lib = readFileSync(`/proc/${pid}/maps`, "utf8")
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .find((f) => /\/libjavascriptcoregtk-[^/]*\.so[^/]*$/.test(f[5] ?? "") && Number.parseInt(f[2], 16) === 0);
  if (!lib) throw new Error(`process ${pid} has not loaded the engine`);
  const symbol = run("nm", ["-D", "--defined-only", lib[5]])
    .stdout.split("\n")
    .find((line) => line.endsWith(" pas_scavenger_period_in_milliseconds"));
  if (!symbol) throw new Error(`${lib[5]} exports no scavenger period`);
  const address = Number.parseInt(lib[0].split("-")[0], 16) + Number.parseInt(symbol.split(" ")[0], 16);
  const fd = openSync(`/proc/${pid}/mem`, "r");
  try {
    const value = Buffer.alloc(8);
    readSync(fd, value, 0, 8, address);
    return value.readDoubleLE(0);
  } finally {
    closeSync(fd);
  }
}

/** Whether `pid` has our module for the page's process loaded. */
export function hasWebProcessModule(pid) {
  return readFileSync(`/proc/${pid}/maps`, "utf8").includes("/libkelvory-web-process.so");
}
