// A member's session in the real window, measured: the application (and every process it runs)
// tracking with real input for KELV_BENCH_TRACK_SECS (default 600) with the window shown, then as
// long again with it minimised. Memory is sampled every 10 s; CPU is the processes' own time plus
// the time of helpers they have reaped. Along the way the page is photographed at each step a
// member sees. Figures go to bench-results/tracking.txt, pictures to bench-results/tracking/.
// Runs inside the X server and session bus that scripts/bench provides, next to a window manager
// started by tracking.sh (minimising needs one).
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import {
  AppSession,
  appRunning,
  closeWindow,
  run,
  serviceRequest,
  startService,
  tempDataHome,
  waitFor,
} from "../../tests/e2e/lib/harness.mjs";
import { click, find, present, type } from "../../tests/e2e/lib/page.mjs";

const ROOT = new URL("../..", import.meta.url).pathname;
const OUT = `${ROOT}bench-results/tracking.txt`;
const SHOTS = `${ROOT}bench-results/tracking`;
const SERVICE = "http://127.0.0.1:3099";
const TRACK_SECS = Number(process.env.KELV_BENCH_TRACK_SECS ?? 600);
const HZ = Number(run("getconf", ["CLK_TCK"]).stdout.trim()) || 100;

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

// ---- the processes and their use ----

function appPid() {
  const pids = run("pgrep", ["-x", "kelvory"]).stdout.split("\n").filter(Boolean);
  if (pids.length !== 1) throw new Error(`expected one kelvory process, found ${pids.length}`);
  return Number(pids[0]);
}

function children(pid) {
  return run("pgrep", ["-P", String(pid)]).stdout.split("\n").filter(Boolean).map(Number);
}

/** The application and its descendants (the WebKit web and network processes). */
function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
  // utime, stime, cutime, cstime are fields 14–17 of the file; f starts at field 3.
  return { own: Number(f[11]) + Number(f[12]), reaped: Number(f[13]) + Number(f[14]), name: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")) };
}

/** CPU ticks used so far by each process alive now, with what it reaped, by name. */
function ticks(pids) {
  const by = {};
  for (const p of pids) {
    try {
      const s = stat(p);
      by[s.name] = (by[s.name] ?? 0) + s.own + s.reaped;
    } catch {
      // gone between listing and reading: its time is in its parent's reaped share
    }
  }
  return by;
}

function memory(pids) {
  const per = {};
  let rss = 0;
  let pss = 0;
  for (const p of pids) {
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const r = Number(roll.match(/^Rss:\s+(\d+)/m)[1]);
      const s = Number(roll.match(/^Pss:\s+(\d+)/m)[1]);
      rss += r;
      pss += s;
      const name = stat(p).name;
      per[name] = (per[name] ?? 0) + r;
    } catch {
      // gone
    }
  }
  return { rss, pss, per };
}

const mib = (kib) => (kib / 1024).toFixed(1);

/**
 * The part of the 1920-pixel-wide screen beside the window, on its wider side, where the member's
 * other application lies: its left edge and width.
 */
function besideWindow(rect) {
  return rect.x > 700
    ? { x: 0, width: rect.x - 50 }
    : { x: rect.x + rect.width + 50, width: 1870 - rect.x - rect.width };
}

/**
 * Real input once a second in `area` (the member works in another application), while the
 * application is sampled for `secs` seconds.
 */
async function measure(label, secs, area) {
  const pid = appPid();
  let pids = tree(pid);
  const samples = [];
  const t0 = ticks(pids);
  const w0 = Date.now();
  const xSpan = Math.max(100, area.width - 1);
  for (let i = 0; i < secs; i++) {
    run("xdotool", ["mousemove", String(area.x + ((i * 37) % xSpan)), String(100 + ((i * 53) % 800))]);
    if (i % 2 === 0) run("xdotool", ["key", "shift"]);
    if (i % 10 === 0) {
      pids = tree(pid);
      samples.push(memory(pids));
    }
    await sleep(Math.max(0, w0 + (i + 1) * 1000 - Date.now()));
  }
  // Processes that appeared meanwhile started at 0; those that ended were reaped into a parent.
  const t1 = ticks(tree(pid));
  const wall = (Date.now() - w0) / 1000;
  const pct = (t) => ((t / HZ / wall) * 100).toFixed(3);
  const sum = (by) => Object.values(by).reduce((a, b) => a + b, 0);
  const rss = samples.map((s) => s.rss);
  const pss = samples.map((s) => s.pss);
  const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const last = samples.at(-1);
  return [
    `## ${label}: ${Math.round(wall)} s tracking with input every second`,
    `cpu_percent_of_one_core: ${pct(sum(t1) - sum(t0))}`,
    `cpu_percent by process: ${Object.keys(t1).map((n) => `${n} ${pct(t1[n] - (t0[n] ?? 0))}`).join(", ")}`,
    `cpu_seconds: ${((sum(t1) - sum(t0)) / HZ).toFixed(2)}`,
    `rss_mib first/mean/max/last: ${mib(rss[0])} / ${mib(avg(rss))} / ${mib(Math.max(...rss))} / ${mib(rss.at(-1))}`,
    `pss_mib first/mean/max/last: ${mib(pss[0])} / ${mib(avg(pss))} / ${mib(Math.max(...pss))} / ${mib(pss.at(-1))}`,
    `rss_mib by process at the end: ${Object.entries(last.per).map(([n, k]) => `${n} ${mib(k)}`).join(", ")}`,
  ];
}

// ---- the steps a member sees ----

async function photograph(app, name) {
  await sleep(1200); // let the ring's easing and any fade finish
  const png = await app.request("GET", `/session/${app.id}/screenshot`);
  writeFileSync(`${SHOTS}/${name}.png`, Buffer.from(png, "base64"));
  console.log(`[tracking] photographed ${name}`);
}

function windowId() {
  const ids = run("xdotool", ["search", "--name", "^Kelvory"]).stdout.split("\n").filter(Boolean);
  if (!ids.length) throw new Error("no Kelvory window");
  return ids.at(-1);
}

async function main() {
  mkdirSync(SHOTS, { recursive: true });
  const service = await startService(["--port", "3099", "--control", "--seed", "demo"]);
  const seeded = service.output();
  const password = seeded.match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ?? "kelvory-demo";
  const owner = await api("POST", "/auth/login", { body: { email: "owner@demo.kelvory.example", password } });
  // A one-minute away threshold so the away banner can be shown without a long wait; the input
  // below keeps the member active during the measured spans.
  await api("PATCH", "/orgs/settings", { token: owner.token, body: { idleTimeoutMinutes: 1, screenshotsPerBlock: 3 } });

  const home = tempDataHome();
  const webkit = run("dpkg-query", ["-W", "-f=${Version}", "libwebkit2gtk-4.1-0"]).stdout;
  const report = [
    `# tracking benchmark ${new Date().toISOString()} on ${run("nproc", []).stdout.trim()} cores`,
    `WebKitGTK ${webkit}, drawn by Xvfb without a graphics card`,
  ];
  let app;
  try {
    app = await AppSession.start({ dataHome: home.dir });
    await find(app, "sign-in-email");
    await photograph(app, "1-sign-in");
    await type(app, "sign-in-email", "member@demo.kelvory.example");
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await waitFor("consent or timer", async () => (await present(app, "consent-accept")) || (await present(app, "project-row")));
    if (await present(app, "consent-accept")) {
      await photograph(app, "2-consent");
      await click(app, "consent-accept");
    }
    await find(app, "project-row");
    await photograph(app, "3-timer");
    await click(app, "project-row");
    await find(app, "tracking-chip");
    await sleep(20000);
    await photograph(app, "4-tracking");

    const rect = await app.windowRect();
    // The application the member works in: it has the keyboard focus and the pointer, as it
    // would on a working day; the window stays on screen beside it.
    const area = besideWindow(rect);
    const other = spawn("xmessage", [
      "-geometry",
      `${area.width}x900+${area.x}+50`,
      "the member's other application",
    ]);
    const otherId = await waitFor("the other application's window", () =>
      run("xdotool", ["search", "--onlyvisible", "--class", "xmessage"]).stdout.split("\n").filter(Boolean)[0],
    );
    run("xdotool", ["windowactivate", "--sync", otherId]);
    report.push(`window: ${rect.width}×${rect.height} at ${rect.x},${rect.y}; screen 1920×1080`);
    report.push(...(await measure("window shown", TRACK_SECS, area)));
    await photograph(app, "5-tracking-after-measure");

    const win = windowId();
    run("xdotool", ["windowminimize", win]);
    const hidden = await waitFor("the window to be minimised", async () => {
      const state = run("xprop", ["-id", win, "WM_STATE"]).stdout;
      return /Iconic/.test(state) ? state : undefined;
    }, { timeoutMs: 10000 }).catch(() => undefined);
    report.push(`window minimised: ${hidden ? "yes (WM_STATE Iconic)" : "NO — no window manager honoured the request"}`);
    report.push(`page visibility while minimised: ${await app.execute("return document.visibilityState")}`);
    report.push(...(await measure("window minimised", TRACK_SECS, area)));
    other.kill();
    run("xdotool", ["windowactivate", "--sync", win]);
    run("xdotool", ["windowmap", win]);

    // Away past the threshold, then back: the banner asks what to do with the span.
    await sleep(75000);
    run("xdotool", ["mousemove", "640", "400"]);
    await find(app, "banner-away", { timeoutMs: 30000 });
    await photograph(app, "6-away-banner");
    await click(app, "away-keep");

    closeWindow();
    await find(app, "close-dialog");
    await photograph(app, "7-close-dialog");
    await click(app, "close-stop-sync");
    await photograph(app, "8-stop-and-sync").catch(() => {});
    await waitFor("the application to exit", () => !appRunning(), { timeoutMs: 60000 });
  } finally {
    await app?.stop();
    service.stop();
    home.cleanup();
  }
  writeFileSync(OUT, `${report.join("\n")}\n`);
  console.log(report.join("\n"));
}

main().catch((e) => {
  console.error(`[tracking] ${e.stack ?? e}`);
  process.exit(1);
});
