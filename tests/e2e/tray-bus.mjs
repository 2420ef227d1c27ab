// Used by the tray and notification end-to-end tests: a private session bus for the application
// under test, the bus stand-ins of kelv-bus-standin on it, and its probes. Every wait has a limit.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { BUILD_DIR, SOURCE_DIR, run, waitFor } from "./lib/harness.mjs";

export const STANDIN = join(BUILD_DIR, "kelv-bus-standin");

/** A process whose standard output is collected as lines. */
function collect(proc) {
  const lines = [];
  let partial = "";
  proc.stdout.setEncoding("utf8");
  proc.stdout.on("data", (d) => {
    partial += d;
    const parts = partial.split("\n");
    partial = parts.pop();
    lines.push(...parts);
  });
  let next = 0;
  return {
    proc,
    lines,
    /** The next line not consumed yet that satisfies `pred`. */
    async nextLine(pred, what, timeoutMs = 20000) {
      return await waitFor(what, () => {
        for (; next < lines.length; next++) {
          if (pred(lines[next])) return lines[next++];
        }
        return undefined;
      }, { timeoutMs });
    },
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
    },
  };
}

/**
 * The configuration of the tests' session buses: nothing installed on the machine starts on demand
 * there, so a desktop's portal or notification daemon never answers in place of a stand-in.
 */
export const TEST_BUS_CONFIG = join(SOURCE_DIR, "tests/support/session-bus/session.conf");

/** A dbus-daemon of the test's own; `address` goes into the application's environment. */
export async function privateBus() {
  const daemon = collect(
    spawn("dbus-daemon", [`--config-file=${TEST_BUS_CONFIG}`, "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "inherit"],
    }),
  );
  const address = await daemon.nextLine((l) => l.includes("="), "the private dbus-daemon");
  return { address, env: { DBUS_SESSION_BUS_ADDRESS: address }, stop: () => daemon.stop() };
}

/** Starts a stand-in ("watcher" or "notifications") on the bus and waits until it owns its name. */
export async function standin(bus, mode, extra = []) {
  const s = collect(
    spawn(STANDIN, [mode, "--timeout", "900", ...extra], {
      env: { ...process.env, ...bus.env },
      stdio: ["ignore", "pipe", "inherit"],
    }),
  );
  await s.nextLine((l) => l === "ready", `the ${mode} stand-in`);
  return s;
}

/** Runs a probe of kelv-bus-standin on the bus; answers its output parsed as JSON. */
export function probe(bus, args) {
  const r = run(STANDIN, ["--timeout", "20", ...args], { env: { ...process.env, ...bus.env } });
  if (r.status !== 0) throw new Error(`kelv-bus-standin ${args.join(" ")}: ${r.stderr}`);
  const line = r.stdout.split("\n")[0];
  return line === "clicked" ? line : JSON.parse(line);
}
