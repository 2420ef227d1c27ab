// A member's session in the real window, measured: the application (and every process it runs) on
// the sign-in page, signed in and not tracking for KELV_BENCH_IDLE_SECS (default 60) right after
// signing in and then for KELV_BENCH_SETTLED_IDLE_SECS more (default 180), each reported, then
// tracking with real input for KELV_BENCH_TRACK_SECS (default 600) with the window shown, then as
// long again with it covered whole by another window, with the screen locked (a screensaver on the
// session bus says so, as the desktop's does), and minimised; each time the window is seen again
// in between, the page is given time to come back before the next span. Memory is sampled every 10 s (PSS, and USS, which other programs
// sharing the same libraries do not change); CPU is the processes' own time plus the time of
// helpers they have reaped. Each build named in KELV_BENCH_BINARIES ("label=path,label=path";
// default "after=build/kelvory", with "before=$KELV_BENCH_BASELINE" first when that is set) is
// measured in turn in the same run, so before and after stand side by side. Along the way the page
// of the last build is photographed at each step a member sees (KELV_BENCH_PHOTOS=0 skips that), and
// its tracking timer is saved as drawn, without its scripts, for the floor benchmark to weigh the
// same page moved by nothing but the figures' own change. Figures go to bench-results/tracking.txt,
// pictures to bench-results/tracking/, the saved page to bench-results/timer-as-drawn.html.
// Runs inside the X server and session bus that scripts/bench provides, next to a window manager
// started by tracking.sh (minimising needs one). The screensaver is build/kelv-bus-standin.
import { spawn } from "node:child_process";
import {
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  AppSession,
  closeWindow,
  run,
  serviceRequest,
  startService,
  tempDataHome,
  waitFor,
} from "../../tests/e2e/lib/harness.mjs";
import { alive, builds, stopApp, tree } from "./builds.mjs";
import { click, find, present, type } from "../../tests/e2e/lib/page.mjs";
import { standin } from "../../tests/e2e/tray-bus.mjs";

const ROOT = new URL("../..", import.meta.url).pathname;
const OUT = `${ROOT}bench-results/tracking.txt`;
const SHOTS = `${ROOT}bench-results/tracking`;
const AS_DRAWN = `${ROOT}bench-results/timer-as-drawn.html`;
const SERVICE = "http://127.0.0.1:3099";
const TRACK_SECS = Number(process.env.KELV_BENCH_TRACK_SECS ?? 600);
const IDLE_SECS = Number(process.env.KELV_BENCH_IDLE_SECS ?? 60);
// The span after it, long enough that the odd minute's work (a redraw of the figures that move with
// the time of day, the engine's own housekeeping) is weighed as the day weighs it.
const SETTLED_IDLE_SECS = Number(
  process.env.KELV_BENCH_SETTLED_IDLE_SECS ?? 180,
);
// How long into a phase its figures count as settled (past the page's rest, a minute after the
// window went out of sight, and the web process's exit).
const SETTLED_AFTER_SECS = 90;
const HZ = Number(run("getconf", ["CLK_TCK"]).stdout.trim()) || 100;

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

// ---- the processes and their use ----

/** The application started by this session's WebDriver. */
function appPid(app, name) {
  const pid = tree(app.driver.pid).find((p) => {
    try {
      return stat(p).name === name;
    } catch {
      return false;
    }
  });
  if (!pid) throw new Error(`no ${name} process below the WebDriver`);
  return pid;
}

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
  // utime, stime, cutime, cstime are fields 14–17 of the file; f starts at field 3.
  return {
    own: Number(f[11]) + Number(f[12]),
    reaped: Number(f[13]) + Number(f[14]),
    name: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")),
  };
}

/** CPU ticks used so far by each process alive now, with what it reaped, by name. */
function ticks(pids) {
  const by = {};
  for (const p of pids) {
    try {
      const s = stat(p);
      by[s.name] = (by[s.name] ?? 0) + s.own;
      // Tools a process ran and reaped (the desktop idle probe's gdbus runs) shown on their own.
      if (s.reaped)
        by[`${s.name} reaped`] = (by[`${s.name} reaped`] ?? 0) + s.reaped;
    } catch {
      // gone between listing and reading: its time is in its parent's reaped share
    }
  }
  return by;
}

/**
 * The ticks each process used between two readings of `ticks`. A process that ended meanwhile
 * (the page's, when it rests) is in the second reading only as its parent's reaped time, which
 * holds its whole life: its time before the first reading comes off, and the rest is named after it.
 */
function byProcess(t0, t1) {
  const gone = Object.keys(t0).filter(
    (n) => !n.endsWith(" reaped") && !(n in t1),
  );
  return Object.keys(t1).map((n) => {
    let used = t1[n] - (t0[n] ?? 0);
    if (!n.endsWith(" reaped") || !gone.length) return [n, used];
    for (const g of gone) used -= t0[g];
    return [`${n} (${gone.join(", ")}, ended meanwhile)`, used];
  });
}

/**
 * CPU ticks used so far by each thread of one process, summed by thread name: the core names its
 * own threads, so the window's process splits into the core's work and the engine's.
 */
function threadTicks(pid) {
  const by = {};
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return by;
  }
  for (const tid of tids) {
    try {
      const s = stat(`${pid}/task/${tid}`);
      by[s.name] = (by[s.name] ?? 0) + s.own;
    } catch {
      // the thread ended between listing and reading
    }
  }
  return by;
}

function memory(pids) {
  const per = {};
  let rss = 0;
  let pss = 0;
  let uss = 0;
  for (const p of pids) {
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const field = (f) =>
        Number(roll.match(new RegExp(`^${f}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
      const r = field("Rss");
      const s = field("Pss");
      const u = field("Private_Clean") + field("Private_Dirty");
      rss += r;
      pss += s;
      uss += u;
      const name = stat(p).name;
      per[name] ??= { rss: 0, pss: 0, uss: 0 };
      per[name].rss += r;
      per[name].pss += s;
      per[name].uss += u;
    } catch {
      // gone
    }
  }
  return { rss, pss, uss, per };
}

const split = (m) =>
  Object.entries(m.per)
    .map(([n, k]) => `${n} ${mib(k.pss)}/${mib(k.uss)}`)
    .join(", ");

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
 * Screenshots taken so far under the application's data folder: the member's local copies, which
 * stay in each account's "shots" folder. The queue's own copies are left out: they exist only
 * while the service cannot be reached, and are deleted once delivered.
 */
function screenshotsStored(dir) {
  try {
    return readdirSync(dir, { recursive: true }).filter((f) =>
      /(^|\/)shots\/[^/]+\.webp$/.test(f),
    ).length;
  } catch {
    return NaN; // a folder renamed or removed while it was read: reported as not counted
  }
}

/**
 * Real input once a second in `area` (the member works in another application), while the
 * application is sampled for `secs` seconds.
 */
async function measure(label, secs, area, pid, dataDir) {
  let pids = tree(pid);
  const samples = [];
  const shots0 = dataDir && screenshotsStored(dataDir);
  const t0 = ticks(pids);
  const th0 = threadTicks(pid);
  const w0 = Date.now();
  const xSpan = Math.max(100, (area?.width ?? 0) - 1);
  for (let i = 0; i < secs; i++) {
    if (area) {
      run("xdotool", [
        "mousemove",
        String(area.x + ((i * 37) % xSpan)),
        String(100 + ((i * 53) % 800)),
      ]);
      if (i % 2 === 0) run("xdotool", ["key", "shift"]);
    }
    if (i % 10 === 0) {
      pids = tree(pid);
      samples.push({ ...memory(pids), at: i });
    }
    await sleep(Math.max(0, w0 + (i + 1) * 1000 - Date.now()));
  }
  // Processes that appeared meanwhile started at 0; those that ended were reaped into a parent.
  const t1 = ticks(tree(pid));
  const th1 = threadTicks(pid);
  const wall = (Date.now() - w0) / 1000;
  const pct = (t) => ((t / HZ / wall) * 100).toFixed(3);
  const sum = (by) => Object.values(by).reduce((a, b) => a + b, 0);
  const rss = samples.map((s) => s.rss);
  const pss = samples.map((s) => s.pss);
  const uss = samples.map((s) => s.uss);
  const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const last = samples.at(-1);
  const cpu = pct(sum(t1) - sum(t0));
  const lines = [
    `## ${label}: ${Math.round(wall)} s${area ? " with input every second in another window" : " without input"}`,
    `cpu_percent_of_one_core: ${cpu}`,
    `cpu_percent by process (own + reaped): ${byProcess(t0, t1)
      .map(([n, t]) => `${n} ${pct(t)}`)
      .join(", ")}`,
    `cpu_percent by thread of the window's process: ${Object.keys(th1)
      .map((n) => [n, th1[n] - (th0[n] ?? 0)])
      .filter(([, t]) => t > 0)
      .sort((a, b) => b[1] - a[1])
      .map(([n, t]) => `${n} ${pct(t)}`)
      .join(", ")}`,
    `cpu_seconds: ${((sum(t1) - sum(t0)) / HZ).toFixed(2)}`,
    `rss_mib first/mean/max/last: ${mib(rss[0])} / ${mib(avg(rss))} / ${mib(Math.max(...rss))} / ${mib(rss.at(-1))}`,
    `pss_mib first/mean/max/last: ${mib(pss[0])} / ${mib(avg(pss))} / ${mib(Math.max(...pss))} / ${mib(pss.at(-1))}`,
    `uss_mib first/mean/max/last: ${mib(uss[0])} / ${mib(avg(uss))} / ${mib(Math.max(...uss))} / ${mib(uss.at(-1))}`,
    `pss/uss_mib by process at the end: ${split(last)}`,
  ];
  // Each screenshot of every monitor is encoded to WebP: one or two in a window of a few minutes
  // move its CPU figure more than most changes measured with it.
  if (dataDir) {
    const shots = screenshotsStored(dataDir) - shots0;
    lines.push(
      `screenshots taken meanwhile: ${Number.isNaN(shots) ? "not counted" : shots}`,
    );
  }
  // The page rests a minute after the window went out of sight: the figures from then on.
  const settled = samples.filter((s) => s.at >= SETTLED_AFTER_SECS);
  if (settled.length && settled.length < samples.length)
    lines.push(
      `after ${SETTLED_AFTER_SECS} s: pss_mib mean ${mib(avg(settled.map((s) => s.pss)))}, uss_mib mean ${mib(avg(settled.map((s) => s.uss)))}`,
    );
  return {
    lines,
    cpu,
    pss: mib(avg(pss)),
    uss: mib(avg(uss)),
    settledPss: settled.length
      ? mib(avg(settled.map((s) => s.pss)))
      : undefined,
  };
}

// ---- the steps a member sees ----

async function photograph(app, name) {
  await sleep(1200); // let the ring's easing and any fade finish
  try {
    const png = await app.request("GET", `/session/${app.id}/screenshot`);
    writeFileSync(`${SHOTS}/${name}.png`, Buffer.from(png, "base64"));
    console.log(`[tracking] photographed ${name}`);
  } catch (e) {
    // WebKitGTK 2.50 does not answer the snapshot request for a page drawn without compositing;
    // the figures matter more than the pictures.
    console.log(`[tracking] could not photograph ${name}: ${e.message}`);
  }
}

/**
 * Saves the tracking timer as the engine draws it: the document and every style rule, its fonts
 * inlined, its scripts left out. What moves every second is marked as the floor program expects:
 * the four figures (class "t") and the pulse's dots (class "dot"). Weighed by floor.sh, it shows
 * what drawing this very page costs when nothing but those pieces changes.
 */
async function saveAsDrawn(app) {
  let html;
  try {
    html = await requestAsDrawn(app);
  } catch (e) {
    // The saved page only feeds the floor benchmark; losing it must not cost this run's figures.
    console.log(`[tracking] could not save the timer as drawn: ${e.message}`);
    return;
  }
  if (html.startsWith("failed:")) {
    console.log(`[tracking] could not save the timer as drawn: ${html}`);
    return;
  }
  writeFileSync(AS_DRAWN, html);
  console.log(`[tracking] saved the timer as drawn (${html.length} bytes)`);
}

function requestAsDrawn(app) {
  return app.request("POST", `/session/${app.id}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      (async () => {
        const doc = document.documentElement.cloneNode(true);
        doc.querySelectorAll('script, link[rel=stylesheet], style').forEach((e) => e.remove());
        const mark = (el, cls) => el && el.classList.add(cls);
        for (const id of ['worked-today', 'this-week', 'this-session'])
          mark(doc.querySelector('[data-testid="' + id + '"]'), 't');
        mark(doc.querySelector('.project-row__time.time-figure'), 't');
        doc.querySelectorAll('.pulse-dot').forEach((e) => mark(e, 'dot'));
        let css = [...document.styleSheets].flatMap((s) => [...s.cssRules].map((r) => r.cssText)).join('\\n');
        for (const url of new Set(css.match(/url\\("?[^")]+\\.woff2"?\\)/g) ?? [])) {
          const path = url.replace(/^url\\("?|"?\\)$/g, '');
          const bytes = new Uint8Array(await (await fetch(path)).arrayBuffer());
          let bin = '';
          for (const b of bytes) bin += String.fromCharCode(b);
          css = css.split(url).join('url("data:font/woff2;base64,' + btoa(bin) + '")');
        }
        const style = document.createElement('style');
        style.textContent = css;
        doc.querySelector('head').appendChild(style);
        return '<!doctype html>' + doc.outerHTML;
      })().then(done, (e) => done('failed: ' + e));`,
    args: [],
  });
}

/** Whether the application runs a page process now (none while the page rests). */
function pageRuns(pid) {
  return tree(pid).some((p) => {
    try {
      return stat(p).name.startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

/**
 * Waits for the window, seen again, to have its page back (loaded again after a rest), and lets
 * the page settle, so the next span starts from a window the member looks at.
 */
async function backInSight(pid) {
  const back = await waitFor("the page back", () => pageRuns(pid), {
    timeoutMs: 60000,
  }).catch(() => false);
  await sleep(20000);
  return back;
}

/** The outer rectangle of X window `id` on the screen. */
function geometry(id) {
  const info = run("xwininfo", ["-id", id]).stdout;
  const field = (label) =>
    Number(info.match(new RegExp(`^\\s*${label}:\\s+(-?\\d+)`, "m"))?.[1]);
  return {
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
  };
}

/**
 * Another application's window laid over the whole of the window `win`, with a margin for the
 * window manager's frame; answers whether it covers it and how to take it away.
 */
async function coverWindow(win) {
  const r = geometry(win);
  const x = Math.max(0, r.x - 60);
  const y = Math.max(0, r.y - 80);
  const proc = spawn("xmessage", [
    "-name",
    "kelvcover",
    "-geometry",
    `${r.width + 120}x${r.height + 160}+${x}+${y}`,
    "the member's work, over the window",
  ]);
  const id = await waitFor(
    "the covering window",
    () =>
      run("xdotool", ["search", "--onlyvisible", "--classname", "kelvcover"])
        .stdout.split("\n")
        .filter(Boolean)[0],
  );
  run("xdotool", ["windowraise", id]);
  await sleep(1000);
  const c = geometry(id);
  const whole =
    c.x <= r.x &&
    c.y <= r.y &&
    c.x + c.width >= r.x + r.width &&
    c.y + c.height >= r.y + r.height;
  return {
    whole,
    at: `${c.width}×${c.height} at ${c.x},${c.y}`,
    close: () => proc.kill(),
  };
}

function windowId() {
  const ids = run("xdotool", ["search", "--name", "^Kelvory"])
    .stdout.split("\n")
    .filter(Boolean);
  if (!ids.length) throw new Error("no Kelvory window");
  return ids.at(-1);
}

/** One build's session: sign-in page, signed in and idle, tracking shown, tracking minimised. */
async function session(build, photos) {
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
  const snap = photos ? (app, name) => photograph(app, name) : async () => {};
  let app;
  let pid;
  let other;
  let saver;
  try {
    const seeded = service.output();
    const password =
      seeded.match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ??
      "kelvory-demo";
    const owner = await api("POST", "/auth/login", {
      body: { email: "owner@demo.kelvory.example", password },
    });
    // A one-minute away threshold so the away banner can be shown without a long wait; the input
    // below keeps the member active during the measured spans.
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: { idleTimeoutMinutes: 1, screenshotsPerBlock: 3 },
    });
    app = await AppSession.start({ dataHome: home.dir, binary: build.binary });
    pid = appPid(app, build.name);
    await find(app, "sign-in-email");
    await snap(app, "1-sign-in");
    await sleep(10000);
    const signIn = memory(tree(pid));
    figures.signInPss = mib(signIn.pss);
    figures.signInUss = mib(signIn.uss);
    report.push(`## sign-in page, 10 s after it showed`);
    report.push(
      `pss_mib: ${mib(signIn.pss)}; uss_mib: ${mib(signIn.uss)}; by process (pss/uss): ${split(signIn)}`,
    );
    await type(app, "sign-in-email", "member@demo.kelvory.example");
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await waitFor(
      "consent or timer",
      async () =>
        (await present(app, "consent-accept")) ||
        (await present(app, "project-row")),
    );
    if (await present(app, "consent-accept")) {
      await snap(app, "2-consent");
      await click(app, "consent-accept");
    }
    await find(app, "project-row");
    await snap(app, "3-timer");
    // The first span holds the page's work right after signing in (the week and the projects
    // arriving and drawn); the second is what the member's machine pays for every further minute.
    const justIn = await measure(
      "signed in, not tracking, window shown, right after signing in",
      IDLE_SECS,
      undefined,
      pid,
    );
    report.push(...justIn.lines);
    figures.idleFirstCpu = justIn.cpu;
    const idle = await measure(
      "signed in, not tracking, window shown, the next span",
      SETTLED_IDLE_SECS,
      undefined,
      pid,
    );
    report.push(...idle.lines);
    figures.idleCpu = idle.cpu;
    await click(app, "project-row");
    await find(app, "tracking-chip");
    await sleep(20000);
    await snap(app, "4-tracking");
    if (photos) await saveAsDrawn(app);

    const rect = await app.windowRect();
    // The application the member works in: it has the keyboard focus and the pointer, as it
    // would on a working day; the window stays on screen beside it.
    const area = besideWindow(rect);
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
    report.push(
      `window: ${rect.width}×${rect.height} at ${rect.x},${rect.y}; screen 1920×1080`,
    );
    const shown = await measure(
      "tracking, window shown",
      TRACK_SECS,
      area,
      pid,
      home.dir,
    );
    report.push(...shown.lines);
    Object.assign(figures, {
      shownCpu: shown.cpu,
      shownPss: shown.pss,
      shownUss: shown.uss,
    });
    await snap(app, "5-tracking-after-measure");

    const win = windowId();
    // WebKit's automation session ends with the page's process: once the page has rested, the
    // rest of the session is watched from outside.
    let rested = false;
    const over = await coverWindow(win);
    report.push(
      `window covered by another: ${over.whole ? "yes, whole" : "NO, not whole"} (${over.at})`,
    );
    const covered = await measure(
      "tracking, window covered by another",
      TRACK_SECS,
      area,
      pid,
      home.dir,
    );
    report.push(...covered.lines);
    Object.assign(figures, {
      covCpu: covered.cpu,
      covPss: covered.pss,
      covUss: covered.uss,
      covSettledPss: covered.settledPss,
    });
    rested ||= !pageRuns(pid);
    report.push(
      `the page's web process at the end of the covered phase: ${pageRuns(pid) ? "running" : "ended (the page rests)"}`,
    );
    over.close();
    report.push(
      `the page back once uncovered: ${(await backInSight(pid)) ? "yes" : "NO"}`,
    );

    saver = await standin({ env: {} }, "screensaver", [
      "org.freedesktop.ScreenSaver",
    ]);
    saver.proc.kill("SIGUSR1");
    await saver.nextLine((l) => l === "active true", "the screen locked");
    const locked = await measure(
      "tracking, screen locked",
      TRACK_SECS,
      area,
      pid,
      home.dir,
    );
    report.push(...locked.lines);
    Object.assign(figures, {
      lockCpu: locked.cpu,
      lockPss: locked.pss,
      lockUss: locked.uss,
      lockSettledPss: locked.settledPss,
    });
    rested ||= !pageRuns(pid);
    report.push(
      `the page's web process at the end of the locked phase: ${pageRuns(pid) ? "running" : "ended (the page rests)"}`,
    );
    saver.proc.kill("SIGUSR2");
    await saver.nextLine((l) => l === "active false", "the screen unlocked");
    report.push(
      `the page back once unlocked: ${(await backInSight(pid)) ? "yes" : "NO"}`,
    );
    run("xdotool", ["windowactivate", "--sync", otherId]);

    run("xdotool", ["windowminimize", win]);
    const hidden = await waitFor(
      "the window to be minimised",
      async () => {
        const state = run("xprop", ["-id", win, "WM_STATE"]).stdout;
        return /Iconic/.test(state) ? state : undefined;
      },
      { timeoutMs: 10000 },
    ).catch(() => undefined);
    report.push(
      `window minimised: ${hidden ? "yes (WM_STATE Iconic)" : "NO — no window manager honoured the request"}`,
    );
    if (!rested)
      report.push(
        `page visibility while minimised: ${await app.execute("return document.visibilityState")}`,
      );
    const minimised = await measure(
      "tracking, window minimised",
      TRACK_SECS,
      area,
      pid,
      home.dir,
    );
    report.push(...minimised.lines);
    Object.assign(figures, {
      minCpu: minimised.cpu,
      minPss: minimised.pss,
      minUss: minimised.uss,
      minSettledPss: minimised.settledPss,
    });
    other.kill();
    other = undefined;
    rested ||= !pageRuns(pid);
    report.push(
      `the page's web process at the end of the minimised phase: ${pageRuns(pid) ? "running" : "ended (the page rests)"}`,
    );
    // WebKit's automation session ends with the page's process: a build whose page rested is
    // ended through its normal exit (SIGTERM seals the running session's last block) below.
    if (rested) return { report, figures };
    run("xdotool", ["windowactivate", "--sync", win]);
    run("xdotool", ["windowmap", win]);

    if (photos) {
      // Away past the threshold, then back: the banner asks what to do with the span.
      await sleep(75000);
      run("xdotool", ["mousemove", "640", "400"]);
      await find(app, "banner-away", { timeoutMs: 30000 });
      await photograph(app, "6-away-banner");
      await click(app, "away-keep");
    }

    closeWindow();
    await find(app, "close-dialog");
    await snap(app, "7-close-dialog");
    await click(app, "close-stop-sync");
    await snap(app, "8-stop-and-sync").catch(() => {});
    await waitFor("the application to exit", () => !alive(pid), {
      timeoutMs: 60000,
    });
  } finally {
    other?.kill();
    saver?.stop();
    await stopApp(app, pid);
    service.stop();
    await waitFor(
      "the service to exit",
      () => service.proc.exitCode !== null || service.proc.signalCode !== null,
      {
        timeoutMs: 10000,
      },
    ).catch(() => service.proc.kill("SIGKILL"));
    home.cleanup();
  }
  return { report, figures };
}

async function main() {
  mkdirSync(SHOTS, { recursive: true });
  const webkit = run("dpkg-query", [
    "-W",
    "-f=${Version}",
    "libwebkit2gtk-4.1-0",
  ]).stdout;
  const load = () =>
    readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  const report = [
    `# tracking benchmark ${new Date().toISOString()} on ${run("nproc", []).stdout.trim()} cores`,
    `WebKitGTK ${webkit}, drawn by Xvfb without a graphics card`,
    "CPU is per-process time (own and reaped helpers), so the machine's other load changes it little;",
    "PSS counts shared libraries in shares that depend on what else runs; USS (private pages) does not.",
  ];
  const { dir, list } = builds("kelv-bench-bin");
  const rows = [];
  try {
    for (const [i, build] of list.entries()) {
      report.push("", `load average before ${build.label}: ${load()}`);
      const photos =
        process.env.KELV_BENCH_PHOTOS !== "0" && i === list.length - 1;
      const r = await session(build, photos);
      report.push(...r.report);
      rows.push([build.label, r.figures]);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const f = (k) =>
    rows.map(([, x]) => String(x[k] ?? "-").padStart(10)).join(" ");
  report.push(
    "",
    `## side by side           ${rows.map(([l]) => l.padStart(10)).join(" ")}`,
    `PSS MiB sign-in page     ${f("signInPss")}`,
    `USS MiB sign-in page     ${f("signInUss")}`,
    `PSS MiB tracking, shown  ${f("shownPss")}`,
    `USS MiB tracking, shown  ${f("shownUss")}`,
    `PSS MiB tracking, covered${f("covPss")}`,
    `USS MiB tracking, covered${f("covUss")}`,
    `PSS MiB cov., after ${SETTLED_AFTER_SECS} s ${f("covSettledPss")}`,
    `PSS MiB tracking, locked ${f("lockPss")}`,
    `USS MiB tracking, locked ${f("lockUss")}`,
    `PSS MiB lock, after ${SETTLED_AFTER_SECS} s ${f("lockSettledPss")}`,
    `PSS MiB tracking, min.   ${f("minPss")}`,
    `USS MiB tracking, min.   ${f("minUss")}`,
    `PSS MiB min., after ${SETTLED_AFTER_SECS} s ${f("minSettledPss")}`,
    `CPU % tracking, shown    ${f("shownCpu")}`,
    `CPU % tracking, covered  ${f("covCpu")}`,
    `CPU % tracking, locked   ${f("lockCpu")}`,
    `CPU % tracking, min.     ${f("minCpu")}`,
    `CPU % idle, just in      ${f("idleFirstCpu")}`,
    `CPU % idle, next span    ${f("idleCpu")}`,
    `load average at the end: ${load()}`,
  );
  writeFileSync(OUT, `${report.join("\n")}\n`);
  console.log(report.join("\n"));
}

main().catch((e) => {
  console.error(`[tracking] ${e.stack ?? e}`);
  process.exit(1);
});
