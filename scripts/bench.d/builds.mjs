// What the benchmarks that run the whole application share: the builds to measure, each under a
// name of its own, and the processes of one running copy.
import {
  copyFileSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { BUILD_DIR, run, waitFor } from "../../tests/e2e/lib/harness.mjs";

/**
 * The builds to measure (KELV_BENCH_BINARIES="label=path,…", or KELV_BENCH_BASELINE before this
 * tree's build), each copied under a name of its own: the processes are then found by that name
 * below the benchmark's own WebDriver, never confused with another copy of the application on the
 * same machine, and out of reach of anything that ends programs by name.
 */
export function builds(prefix) {
  const list = process.env.KELV_BENCH_BINARIES
    ? process.env.KELV_BENCH_BINARIES.split(",").map((e) => e.split("="))
    : [
        ...(process.env.KELV_BENCH_BASELINE
          ? [["before", process.env.KELV_BENCH_BASELINE]]
          : []),
        ["after", join(BUILD_DIR, "kelvory")],
      ];
  const dir = mkdtempSync(join(tmpdir(), `${prefix}-`));
  return {
    dir,
    list: list.map(([label, path]) => {
      const name = `kelvory-${label}`.slice(0, 15);
      // Each build in a folder of its own, with the module it loads into the page's process
      // beside it as in the build tree.
      const home = join(dir, label);
      mkdirSync(home);
      copyFileSync(path, join(home, name));
      run("chmod", ["+x", join(home, name)]);
      const module = join(dirname(path), "web-process");
      if (existsSync(module))
        cpSync(module, join(home, "web-process"), { recursive: true });
      return { label, name, binary: join(home, name) };
    }),
  };
}

export function alive(pid) {
  try {
    return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

function children(pid) {
  return run("pgrep", ["-P", String(pid)])
    .stdout.split("\n")
    .filter(Boolean)
    .map(Number);
}

/** A process and its descendants (for the application: the WebKit web and network processes). */
export function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

/**
 * Ends the WebDriver session and the driver and waits for this application to be gone, killing
 * it by its own id if it lingers, so that its data directory is no longer written into when the
 * caller removes it.
 */
export async function stopApp(app, pid) {
  if (app?.id)
    await app.request("DELETE", `/session/${app.id}`).catch(() => {});
  if (pid && alive(pid)) process.kill(pid, "SIGTERM");
  await waitFor("the application to exit", () => !pid || !alive(pid), {
    timeoutMs: 20000,
  }).catch(() => {
    if (alive(pid)) process.kill(pid, "SIGKILL");
  });
  await waitFor("the application to be gone", () => !pid || !alive(pid), {
    timeoutMs: 10000,
  }).catch(() => {});
  app?.driver.kill("SIGTERM");
  await waitFor(
    "the driver to exit",
    () =>
      !app || app.driver.exitCode !== null || app.driver.signalCode !== null,
    {
      timeoutMs: 10000,
    },
  ).catch(() => app.driver.kill("SIGKILL"));
}
