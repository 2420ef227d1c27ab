// The screenshot gallery scrolled to its end in the real window: 1,000 screenshots of 1920 × 1080
// are put on the reference service through its public upload API, the member opens the Activity
// tab and scrolls down as a reader would. Proportional memory (PSS) of the application, its web
// process and its network process is taken at the first page, after 100 items and after 1,000;
// for every page, the time from its answer's arrival to the frame that shows it. Figures go to
// bench-results/gallery.txt. Runs inside the X server and session bus that scripts/bench provides.
//
// KELV_BENCH_BASELINE=path/to/kelvory measures that build first, beside this one, in the same run
// and against the same screenshots, and the report ends with the two side by side.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { APP, AppSession, run, serviceRequest, startService, tempDataHome, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { click, find, present, text, type } from "../../tests/e2e/lib/page.mjs";

const ROOT = new URL("../..", import.meta.url).pathname;
const OUT = `${ROOT}bench-results/gallery.txt`;
const SERVICE = "http://127.0.0.1:3099";
const COUNT = Number(process.env.KELV_BENCH_SHOTS ?? 1000);
const WIDTH = 1920;
const HEIGHT = 1080;
const VARIANTS = 12;

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

// ---- the processes and their memory ----

let driverPid;
// The name the measured build runs under (the kernel keeps 15 characters of it).
let appName = "kelvory";

/** The application this benchmark started: the kelvory process below its WebDriver. */
function appPid() {
  const pids = tree(driverPid).filter((p) => {
    try {
      return processName(p) === appName;
    } catch {
      return false;
    }
  });
  if (pids.length !== 1) throw new Error(`expected one ${appName} process, found ${pids.length}`);
  return pids[0];
}

/** The application and its descendants (the WebKit web and network processes). */
function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    all.push(...run("pgrep", ["-P", String(all[i])]).stdout.split("\n").filter(Boolean).map(Number));
  }
  return all;
}

function processName(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  return s.slice(s.indexOf("(") + 1, s.lastIndexOf(")"));
}

/** Whether some process listens on the service's port (another run's service would share it). */
const portTaken = () => /:3099\b/.test(run("ss", ["-ltnH"]).stdout);

/**
 * PSS in KiB of the whole application, and by process name; and its USS (private pages). PSS
 * shares every library page among all the processes on the machine that map it, so another
 * WebKit program starting elsewhere lowers it; the private pages are this application's alone.
 */
function pss() {
  let total = 0;
  let uss = 0;
  const by = {};
  for (const p of tree(appPid())) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kib = Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
      total += kib;
      uss += [...rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+)/gm)].reduce((a, m) => a + Number(m[1]), 0);
      const name = processName(p);
      by[name] = (by[name] ?? 0) + kib;
    } catch {
      // gone between listing and reading
    }
  }
  return { total, uss, by };
}

const mib = (kib) => (kib / 1024).toFixed(1);

// ---- the screenshots ----

/**
 * Full-size WebP pictures of a desktop-like scene (title bar, text lines, a chart), each variant
 * with its own colours and layout, so that decoding them costs what real screenshots cost.
 */
function makeImages(dir) {
  const images = [];
  for (let v = 0; v < VARIANTS; v++) {
    const header = Buffer.from(`P6\n${WIDTH} ${HEIGHT}\n255\n`);
    const px = Buffer.alloc(WIDTH * HEIGHT * 3);
    const hue = (v * 47) % 255;
    for (let y = 0; y < HEIGHT; y++) {
      for (let x = 0; x < WIDTH; x++) {
        const i = (y * WIDTH + x) * 3;
        let r = 245;
        let g = 246;
        let b = 250;
        if (y < 40) [r, g, b] = [hue, 80, 160 - (hue >> 1)];
        else if (x < 260) [r, g, b] = [30 + (v << 3), 36, 52];
        else if ((y - 60 - v * 3) % 28 < 10 && x > 300 && x < 300 + ((y * 7 + v * 131) % 1400)) [r, g, b] = [60, 64, 80];
        else if (y > 700 && x > 1200 && x < 1800 && y < 700 + ((x * 3 + v * 50) % 300)) [r, g, b] = [hue, 170, 140];
        // Noise like anti-aliased text and photographs, so the encoder cannot shrink it away.
        const n = ((x * 73856093) ^ (y * 19349663) ^ (v * 83492791)) & 15;
        px[i] = Math.min(255, r + n);
        px[i + 1] = Math.min(255, g + n);
        px[i + 2] = Math.min(255, b + n);
      }
    }
    const ppm = join(dir, `v${v}.ppm`);
    const webp = join(dir, `v${v}.webp`);
    writeFileSync(ppm, Buffer.concat([header, px]));
    const r = spawnSync("cwebp", ["-quiet", "-q", "70", ppm, "-o", webp]);
    if (r.status !== 0) throw new Error(`cwebp failed: ${r.stderr}`);
    images.push(readFileSync(webp));
  }
  return images;
}

async function putScreenshots(token, projectId, images) {
  const now = Date.now();
  const monday = new Date(now);
  monday.setHours(0, 0, 0, 0);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  // Spread over the week so far (a minute apart at most), newest a minute ago.
  const step = Math.max(1000, Math.min(60_000, Math.floor((now - monday.getTime() - 120_000) / COUNT)));
  const times = Array.from({ length: COUNT }, (_, i) => now - 60_000 - i * step).reverse();
  const sessionId = `bench-${now}`;
  await api("POST", "/sessions/start", {
    token,
    body: { id: sessionId, startedAt: new Date(times[0]).toISOString(), projectId, platform: "windows", appVersion: "bench" },
  });
  for (let i = 0; i < COUNT; i++) {
    const takenAt = new Date(times[i]).toISOString();
    const monitorIndex = i % 2;
    const signed = await api("POST", "/screenshots/presign", { token, body: { sessionId, monitorIndex, takenAt } });
    const put = await fetch(signed.uploadUrl, {
      method: "PUT",
      headers: { "content-type": "image/webp" },
      body: images[i % images.length],
    });
    if (!put.ok) throw new Error(`upload ${i}: ${put.status}`);
    await api("POST", "/screenshots/confirm", {
      token,
      body: { sessionId, sequenceNo: Math.floor(i / 2), r2Key: signed.r2Key, monitorIndex, takenAt, blurred: false },
    });
  }
  await api("POST", `/sessions/${sessionId}/stop`, { token, body: { endReason: "stopped" } });
}

// ---- the page ----

/** Records, in the page, when each new count of loaded screenshots reaches the screen. */
const WATCH = `
  window.__shown = [];
  const count = document.querySelector('[data-testid=gallery-count]');
  const seen = () => {
    const n = parseInt(count.textContent, 10);
    if (!n || window.__shown.some((s) => s.n === n)) return;
    // Two animation frames: the first runs before the paint of the change, the second after it.
    requestAnimationFrame(() => requestAnimationFrame(() => window.__shown.push({ n, at: performance.now() })));
  };
  new MutationObserver(seen).observe(count, { childList: true, characterData: true, subtree: true });
  seen();
`;

const PAGE_TIMES = `
  return performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/screenshots?') && e.name.includes('limit=36'))
    .map((e) => ({ start: e.startTime, answer: e.responseEnd }));
`;

const loaded = async (app) => parseInt(await text(app, "gallery-count"), 10) || 0;

/** One build's run: sign in, open the gallery, scroll it to the end; its figures and table. */
async function measure(binary, email, password) {
  const home = tempDataHome();
  let app;
  try {
    appName = basename(binary).slice(0, 15);
    app = await AppSession.start({ dataHome: home.dir, binary });
    driverPid = app.driver.pid;
    await type(app, "sign-in-email", email);
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await find(app, "timer");
    await click(app, "toggle-expanded");
    await find(app, "view-dashboard");
    await sleep(2000);
    const before = pss();
    // Room for the timing of every image and page, not only the first 250.
    await app.execute("performance.setResourceTimingBufferSize(100000)");
    await click(app, "tab-activity");
    await find(app, "gallery-count");
    await app.execute(WATCH);
    await waitFor("the first page", async () => (await loaded(app)) > 0, { timeoutMs: 30000 });
    await sleep(3000); // the visible images decoded
    const first = { n: await loaded(app), ...pss() };
    const rect = await app.windowRect();

    let after100 = null;
    let lastLogged = 0;
    const scrollStart = Date.now();
    while (!(await present(app, "gallery-end"))) {
      if (Date.now() - scrollStart > 15 * 60_000) throw new Error("the gallery did not reach its end");
      // A reader's pace: a third of the window at a time, with a pause for the pictures.
      await app.execute("window.scrollBy(0, Math.round(window.innerHeight / 3))");
      await sleep(120);
      const n = await loaded(app);
      if (n !== lastLogged) {
        lastLogged = n;
        console.error(`[gallery] ${n} loaded, PSS ${mib(pss().total)} MiB`);
      }
      if (!after100 && n >= 100) {
        await sleep(2000);
        after100 = { n: await loaded(app), ...pss() };
      }
    }
    const scrollSecs = (Date.now() - scrollStart) / 1000;
    await app.execute("document.querySelector('.gallery-marker').scrollIntoView({ block: 'end' })");
    await sleep(3000);
    const end = { n: await loaded(app), ...pss() };
    const cards = await app.execute("return document.querySelectorAll('[data-testid=gallery] :is(.shot-card, .shot-row)').length");

    const shown = await app.execute("return window.__shown");
    const pages = await app.execute(PAGE_TIMES);
    const lags = pages.map((p, i) => {
      const at = shown.find((s) => s.n >= Math.min(36 * (i + 1), COUNT))?.at;
      return { answer: p.answer, request: p.answer - p.start, shown: at === undefined ? NaN : at - p.answer };
    });
    const sorted = lags.map((l) => l.shown).filter(Number.isFinite).sort((a, b) => a - b);
    const pct = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const growth = end.total - (after100?.total ?? NaN);
    const ussGrowth = end.uss - (after100?.uss ?? NaN);

    const row = (label, m) =>
      `| ${label} | ${m.n ?? "—"} | ${mib(m.total)} | ${mib(m.uss)} | ${Object.entries(m.by).map(([k, v]) => `${k} ${mib(v)}`).join(", ")} |`;
    const lines = [
      `window: ${rect.width}×${rect.height}; grid of 3 per row, range "This week"`,
      "",
      "| moment | items loaded | PSS MiB (whole application) | USS MiB | PSS by process |",
      "|---|---|---|---|---|",
      row("dashboard tab, before the gallery", { n: 0, ...before }),
      row("first page", first),
      row("after 100 items", after100 ?? { n: "—", total: NaN, uss: NaN, by: {} }),
      row("after 1,000 items (end)", end),
      "",
      `growth from 100 to ${end.n} items: ${mib(growth)} MiB PSS, ${mib(ussGrowth)} MiB USS (target under 50)`,
      `cards in the document at the end: ${cards}`,
      `scrolled to the end in ${scrollSecs.toFixed(1)} s; ${pages.length} pages`,
      "",
      "time from a page's answer to the frame that shows it (ms):",
      `min ${sorted[0]?.toFixed(0)}, median ${pct(0.5)?.toFixed(0)}, p90 ${pct(0.9)?.toFixed(0)}, max ${sorted.at(-1)?.toFixed(0)} (target within 300)`,
      "",
      "| page | request to answer ms | answer to shown ms |",
      "|---|---|---|",
      ...lags.map((l, i) => `| ${i + 1} | ${l.request.toFixed(0)} | ${l.shown.toFixed(0)} |`),
    ];
    return {
      lines,
      figures: { first, after100, end, growth, ussGrowth, median: pct(0.5), max: sorted.at(-1), cards },
    };
  } finally {
    await app?.stop();
    home.cleanup();
  }
}

async function main() {
  mkdirSync(`${ROOT}bench-results`, { recursive: true });
  const builds = [];
  if (process.env.KELV_BENCH_BASELINE) builds.push({ name: "before", binary: process.env.KELV_BENCH_BASELINE });
  builds.push({ name: "after", binary: APP });
  const work = mkdtempSync(join(tmpdir(), "kelv-gallery-"));
  const images = makeImages(work);
  await waitFor("port 3099 to be free", () => !portTaken(), { timeoutMs: 15 * 60_000, intervalMs: 2000 });
  const service = await startService(["--port", "3099", "--control"]);
  const email = "gallery@bench.example";
  const password = "gallery-bench-1";
  const report = [
    `# gallery benchmark ${new Date().toISOString()} on ${run("nproc", []).stdout.trim()} cores, load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
    `WebKitGTK ${run("dpkg-query", ["-W", "-f=${Version}", "libwebkit2gtk-4.1-0"]).stdout}, drawn by Xvfb without a graphics card`,
  ];
  try {
    const member = await api("POST", "/__control/users", {
      body: { email, password, role: "member", newOrg: "Gallery Bench", consentVersion: 1 },
    });
    const projectId = (await api("GET", "/projects", { token: member.token }))[0].id;
    const avgKiB = images.reduce((a, b) => a + b.length, 0) / images.length / 1024;
    const t0 = Date.now();
    await putScreenshots(member.token, projectId, images);
    report.push(
      `screenshots: ${COUNT} of ${WIDTH}×${HEIGHT} WebP (${VARIANTS} pictures, ${avgKiB.toFixed(0)} KiB each on average), ` +
        `put on the service in ${((Date.now() - t0) / 1000).toFixed(1)} s`,
    );
    for (const build of builds) {
      console.error(`[gallery] measuring ${build.name}: ${build.binary}`);
      build.result = await measure(build.binary, email, password);
      report.push("", `## ${build.name} (${build.binary})`, ...build.result.lines);
    }
  } finally {
    service.stop();
    rmSync(work, { recursive: true, force: true });
  }
  if (builds.length > 1) {
    const f = (b) => b.result.figures;
    const cell = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : "—");
    report.push(
      "",
      "## side by side",
      "",
      `| figure | ${builds.map((b) => b.name).join(" | ")} |`,
      `|---|${builds.map(() => "---").join("|")}|`,
      `| PSS MiB at the first page | ${builds.map((b) => cell(f(b).first.total / 1024)).join(" | ")} |`,
      `| PSS MiB after 100 items | ${builds.map((b) => cell((f(b).after100?.total ?? NaN) / 1024)).join(" | ")} |`,
      `| PSS MiB after 1,000 items | ${builds.map((b) => cell(f(b).end.total / 1024)).join(" | ")} |`,
      `| growth 100 → 1,000 MiB (target under 50) | ${builds.map((b) => cell(f(b).growth / 1024)).join(" | ")} |`,
      `| USS MiB after 100 items | ${builds.map((b) => cell((f(b).after100?.uss ?? NaN) / 1024)).join(" | ")} |`,
      `| USS MiB after 1,000 items | ${builds.map((b) => cell(f(b).end.uss / 1024)).join(" | ")} |`,
      `| USS growth 100 → 1,000 MiB | ${builds.map((b) => cell(f(b).ussGrowth / 1024)).join(" | ")} |`,
      `| page answer to shown, median ms (target 300) | ${builds.map((b) => cell(f(b).median, 0)).join(" | ")} |`,
      `| page answer to shown, max ms | ${builds.map((b) => cell(f(b).max, 0)).join(" | ")} |`,
      `| cards in the document at the end | ${builds.map((b) => b.result.figures.cards).join(" | ")} |`,
    );
  }
  writeFileSync(OUT, `${report.join("\n")}\n`);
  console.log(report.join("\n"));
}

main().catch((e) => {
  console.error(`[gallery] ${e.stack ?? e}${e.cause ? ` (${e.cause.message ?? e.cause})` : ""}`);
  process.exit(1);
});
