// A working day's growth, measured: signed in and tracking with short blocks (a screenshot in
// each), real input in another window every two seconds, first with the window shown for
// KELV_SOAK_SHOWN_MINUTES (default 60), then minimised, so that the page rests, for
// KELV_SOAK_MINIMISED_MINUTES (default 60). The unique memory (USS: the private pages, which other
// programs sharing the same libraries do not change) of each process of the application — the
// core, the web engine's page process and its network process — is read every
// KELV_SOAK_SAMPLE_SECS (default 60); each phase's growth per hour is the least-squares slope of
// each process's samples after the phase's first KELV_SOAK_SETTLE_MINUTES (default 10; the first
// half of a shorter phase), given with its standard error. Blocks last KELV_SOAK_BLOCK_SECS
// (default 60). Each build named in KELV_BENCH_BINARIES ("label=path,label=path"; default
// "after=build/kelvory", with "before=$KELV_BENCH_BASELINE" first when that is set) is measured in
// turn in the same run. Figures go to bench-results/soak.txt, every sample to
// bench-results/soak-samples.tsv. Runs inside the X server and session bus that scripts/bench
// provides, next to a window manager started by soak.sh (minimising needs one).
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  AppSession,
  run,
  serviceRequest,
  startService,
  tempDataHome,
  waitFor,
} from "../../tests/e2e/lib/harness.mjs";
import { alive, builds, stopApp, tree } from "./builds.mjs";
import { click, find, present, type } from "../../tests/e2e/lib/page.mjs";

const ROOT = new URL("../..", import.meta.url).pathname;
// Another file for the figures (KELV_SOAK_OUT) lets two runs go at once, each in a network
// namespace of its own; the samples go beside it.
const OUT = process.env.KELV_SOAK_OUT ?? `${ROOT}bench-results/soak.txt`;
const SAMPLES = OUT.replace(/(\.txt)?$/, "-samples.tsv");
const SERVICE = "http://127.0.0.1:3099";
const env = (name, fallback) => Number(process.env[name] ?? fallback);
const SHOWN_MIN = env("KELV_SOAK_SHOWN_MINUTES", 60);
const MINIMISED_MIN = env("KELV_SOAK_MINIMISED_MINUTES", 60);
const SAMPLE_SECS = env("KELV_SOAK_SAMPLE_SECS", 60);
const SETTLE_MIN = env("KELV_SOAK_SETTLE_MINUTES", 10);
const BLOCK_SECS = env("KELV_SOAK_BLOCK_SECS", 60);
// What the three processes are called in /proc (the names are cut to 15 characters).
const KINDS = [
  ["core", (n) => n.startsWith("kelvory")],
  ["web", (n) => n.startsWith("WebKitWebProces")],
  ["network", (n) => n.startsWith("WebKitNetworkPr")],
];

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

/** USS in KiB of each kind of process below the application (absent kinds left out). */
function uss(appPid) {
  const by = {};
  for (const p of tree(appPid)) {
    const kind = KINDS.find(([, is]) => is(comm(p)))?.[0];
    if (!kind) continue;
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const field = (f) =>
        Number(roll.match(new RegExp(`^${f}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
      by[kind] =
        (by[kind] ?? 0) + field("Private_Clean") + field("Private_Dirty");
    } catch {
      // gone between listing and reading
    }
  }
  return by;
}

/** Least-squares line through (x, y): slope and its standard error. */
function fit(xs, ys) {
  const n = xs.length;
  if (n < 3) return null;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let sxx = 0;
  let sxy = 0;
  for (let i = 0; i < n; i++) {
    sxx += (xs[i] - mx) ** 2;
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  const slope = sxy / sxx;
  let sse = 0;
  for (let i = 0; i < n; i++) sse += (ys[i] - my - slope * (xs[i] - mx)) ** 2;
  // Beside it the median of the slopes between every two samples, which a single step (the engine
  // loading its drawing code for a while, a collection of the script's heap) moves far less.
  const pairs = [];
  for (let i = 0; i < n; i++)
    for (let j = i + 1; j < n; j++)
      if (xs[j] !== xs[i]) pairs.push((ys[j] - ys[i]) / (xs[j] - xs[i]));
  pairs.sort((a, b) => a - b);
  const median =
    pairs.length % 2
      ? pairs[(pairs.length - 1) / 2]
      : (pairs[pairs.length / 2 - 1] + pairs[pairs.length / 2]) / 2;
  return { slope, se: Math.sqrt(sse / (n - 2) / sxx), median };
}

/**
 * Real input every two seconds in `area` (the member works in another application, so they are
 * never away), while each process's USS is read every SAMPLE_SECS for `minutes`.
 */
async function soak(phase, minutes, area, pid, rows) {
  const samples = [];
  const t0 = Date.now();
  const end = t0 + minutes * 60_000;
  let next = t0;
  for (let i = 0; Date.now() < end; i++) {
    if (Date.now() >= next) {
      const at = (Date.now() - t0) / 60_000;
      const by = uss(pid);
      samples.push({ at, by });
      rows.push(
        [phase, at.toFixed(2), ...KINDS.map(([k]) => by[k] ?? "")].join("\t"),
      );
      // Kept as they come, so that a run cut short still leaves its samples.
      writeFileSync(SAMPLES, `${rows.join("\n")}\n`);
      next += SAMPLE_SECS * 1000;
    }
    run("xdotool", [
      "mousemove",
      String(area.x + ((i * 37) % Math.max(100, area.width - 1))),
      String(100 + ((i * 53) % 800)),
    ]);
    if (i % 2 === 0) run("xdotool", ["key", "shift"]);
    await sleep(2000);
  }
  const settle = Math.min(SETTLE_MIN, minutes / 2);
  const lines = [
    `## ${phase}: ${minutes} min, USS read every ${SAMPLE_SECS} s; growth fitted after the first ${settle} min`,
  ];
  const figures = {};
  for (const [kind] of KINDS) {
    const kept = samples.filter((s) => s.at >= settle && kind in s.by);
    const all = samples.filter((s) => kind in s.by);
    if (!all.length) {
      lines.push(`${kind}: not running`);
      continue;
    }
    const mib = (kib) => (kib / 1024).toFixed(1);
    const f = fit(
      kept.map((s) => s.at / 60),
      kept.map((s) => s.by[kind] / 1024),
    );
    const ended =
      all.length < samples.length ? " (ended during the phase)" : "";
    lines.push(
      `${kind}: USS MiB first ${mib(all[0].by[kind])}, at ${settle} min ${mib(kept[0]?.by[kind] ?? NaN)}, last ${mib(all.at(-1).by[kind])}, max ${mib(Math.max(...all.map((s) => s.by[kind])))}; ` +
        (f
          ? `growth ${f.slope.toFixed(2)} ± ${f.se.toFixed(2)} MiB/h over ${kept.length} samples (median of pairwise slopes ${f.median.toFixed(2)})${ended}`
          : `too few samples after ${settle} min to fit${ended}`),
    );
    if (f)
      figures[kind] =
        `${f.slope.toFixed(2)}±${f.se.toFixed(2)} (${f.median.toFixed(2)})`;
  }
  return { lines, figures };
}

/** One build's day: signed in, tracking with the window shown, then minimised. */
async function session(build, rows) {
  const service = await startService([
    "--port",
    "3099",
    "--control",
    "--seed",
    "demo",
  ]);
  const home = tempDataHome();
  const report = [`# ${build.label} (${build.name})`];
  const figures = {};
  let app;
  let pid;
  let other;
  try {
    const password =
      service.output().match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ??
      "kelvory-demo";
    const owner = await api("POST", "/auth/login", {
      body: { email: "owner@demo.kelvory.example", password },
    });
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: { screenshotsPerBlock: 1 },
    });
    app = await AppSession.start({
      dataHome: home.dir,
      binary: build.binary,
      env: { KELV_BLOCK_SECS: String(BLOCK_SECS) },
    });
    pid = tree(app.driver.pid).find((p) => comm(p) === build.name);
    if (!pid) throw new Error(`no ${build.name} process below the WebDriver`);
    await find(app, "sign-in-email");
    await type(app, "sign-in-email", "member@demo.kelvory.example");
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await waitFor(
      "consent or timer",
      async () =>
        (await present(app, "consent-accept")) ||
        (await present(app, "project-row")),
    );
    if (await present(app, "consent-accept"))
      await click(app, "consent-accept");
    await click(app, "project-row");
    await find(app, "tracking-chip");

    // The application the member works in, beside the window, with the focus and the pointer.
    const rect = await app.windowRect();
    const area =
      rect.x > 700
        ? { x: 0, width: rect.x - 50 }
        : { x: rect.x + rect.width + 50, width: 1870 - rect.x - rect.width };
    other = spawn("xmessage", [
      "-geometry",
      `${area.width}x900+${area.x}+50`,
      "the member's other application",
    ]);
    const otherId = await waitFor(
      "the other application's window",
      () =>
        run("xdotool", ["search", "--onlyvisible", "--class", "xmessage"])
          .stdout.split("\n")
          .filter(Boolean)[0],
    );
    run("xdotool", ["windowactivate", "--sync", otherId]);

    const shown = await soak(
      "tracking, window shown",
      SHOWN_MIN,
      area,
      pid,
      rows,
    );
    report.push(...shown.lines);
    for (const [k, v] of Object.entries(shown.figures))
      figures[`shown ${k}`] = v;
    const blocks = await app
      .execute(
        "return document.querySelector('[data-testid=sync-badge]')?.textContent ?? ''",
      )
      .catch(() => "");
    report.push(`sync badge at the end of the shown phase: ${blocks || "-"}`);

    const win = run("xdotool", ["search", "--name", "^Kelvory"])
      .stdout.split("\n")
      .filter(Boolean)
      .at(-1);
    run("xdotool", ["windowminimize", win]);
    const minimised = await waitFor(
      "the window to be minimised",
      () => /Iconic/.test(run("xprop", ["-id", win, "WM_STATE"]).stdout),
      { timeoutMs: 10000 },
    ).catch(() => false);
    report.push(
      `window minimised: ${minimised ? "yes" : "NO (no window manager?)"}`,
    );
    const hidden = await soak(
      "tracking, window minimised (the page rests)",
      MINIMISED_MIN,
      area,
      pid,
      rows,
    );
    report.push(...hidden.lines);
    for (const [k, v] of Object.entries(hidden.figures))
      figures[`min. ${k}`] = v;
    report.push(`core still running at the end: ${alive(pid) ? "yes" : "NO"}`);
  } finally {
    other?.kill();
    await stopApp(app, pid);
    service.stop();
    await waitFor(
      "the service to exit",
      () => service.proc.exitCode !== null || service.proc.signalCode !== null,
      { timeoutMs: 10000 },
    ).catch(() => service.proc.kill("SIGKILL"));
    home.cleanup();
  }
  return { report, figures };
}

async function main() {
  mkdirSync(dirname(OUT), { recursive: true });
  const load = () =>
    readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  const report = [
    `# soak benchmark ${new Date().toISOString()} on ${run("nproc", []).stdout.trim()} cores`,
    `WebKitGTK ${run("dpkg-query", ["-W", "-f=${Version}", "libwebkit2gtk-4.1-0"]).stdout}, drawn by Xvfb without a graphics card`,
    `blocks of ${BLOCK_SECS} s with one screenshot each; growth is MiB of USS per hour ± its standard error`,
    "(in brackets: the median of the slopes between every two samples, which a lone step moves less);",
    "the target is flat within the noise, under 1 MiB an hour per process.",
  ];
  const rows = [
    ["phase", "minute", ...KINDS.map(([k]) => `${k}_uss_kib`)].join("\t"),
  ];
  const { dir, list } = builds("kelv-soak-bin");
  const table = [];
  try {
    for (const build of list) {
      report.push("", `load average before ${build.label}: ${load()}`);
      rows.push(`# ${build.label}`);
      const r = await session(build, rows);
      report.push(...r.report);
      table.push([build.label, r.figures]);
      writeFileSync(SAMPLES, `${rows.join("\n")}\n`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
    writeFileSync(SAMPLES, `${rows.join("\n")}\n`);
  }
  const keys = [
    ...KINDS.map(([k]) => `shown ${k}`),
    ...KINDS.map(([k]) => `min. ${k}`),
  ];
  report.push(
    "",
    `## growth, MiB/h     ${table.map(([l]) => l.padStart(22)).join(" ")}`,
    ...keys.map(
      (k) =>
        `${k.padEnd(19)} ${table.map(([, f]) => String(f[k] ?? "-").padStart(22)).join(" ")}`,
    ),
    `load average at the end: ${load()}`,
  );
  writeFileSync(OUT, `${report.join("\n")}\n`);
  console.log(report.join("\n"));
}

main().catch((e) => {
  console.error(`[soak] ${e.stack ?? e}`);
  process.exit(1);
});
