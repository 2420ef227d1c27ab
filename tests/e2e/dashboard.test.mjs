// The dashboard pane in the real window against the reference service's demo member: every tab's
// figures are the service's own for that member, the gallery pages to its end, the lightbox opens
// and closes, and a task added on the board and moved to Done is held by the service. With
// KELV_SCREENS_DIR set, each tab is photographed into that directory.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { AppSession, run, serviceRequest, startService, tempDataHome, waitFor } from "./lib/harness.mjs";
import { click, find, present, text, type } from "./lib/page.mjs";

const SERVICE = "http://127.0.0.1:3099";
const SHOTS = process.env.KELV_SCREENS_DIR;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

// ---- the page's own arithmetic, restated for the expected figures ----

/** "{h}h {m}m" or "{m}m", as the page writes durations. */
function duration(seconds) {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

function weekStart(now = new Date()) {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
}

function endOfToday() {
  const d = new Date();
  d.setHours(23, 59, 59, 999);
  return d;
}

/** Seconds of a session inside [from, to], less its idle spans. */
function workedWithin(s, from, to, now = Date.now()) {
  const start = Date.parse(s.startedAt);
  const end = Date.parse(s.effectiveEndAt ?? s.endedAt ?? new Date(now).toISOString());
  const a = Math.max(start, from);
  const b = Math.min(end, to);
  if (!(b > a)) return 0;
  let idle = 0;
  for (const gap of s.idleSpans ?? []) {
    const overlap = Math.min(Date.parse(gap.to), b) - Math.max(Date.parse(gap.from), a);
    if (overlap > 0) idle += overlap;
  }
  return Math.max(0, (b - a - idle) / 1000);
}

// ---- page helpers by CSS selector ----

async function css(app, selector, { timeoutMs = 20000 } = {}) {
  return await waitFor(`element ${selector}`, async () => {
    const found = await app.request("POST", `/session/${app.id}/elements`, { using: "css selector", value: selector });
    return found.length ? found[0][ELEMENT] : undefined;
  }, { timeoutMs });
}

async function clickCss(app, selector) {
  const el = await css(app, selector);
  await app.request("POST", `/session/${app.id}/element/${el}/click`, {});
}

const pageText = (app, selector) =>
  app.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]);

async function clickAt(app, x, y) {
  await app.request("POST", `/session/${app.id}/actions`, {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", x, y, origin: "viewport" },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
}

async function photograph(app, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await app.execute("window.scrollTo(0, 0)");
  await sleep(800); // the entrance animations and images
  const png = await app.request("GET", `/session/${app.id}/screenshot`);
  writeFileSync(`${SHOTS}/${name}.png`, Buffer.from(png, "base64"));
}

async function openTab(app, tab) {
  await click(app, `tab-${tab}`);
  await find(app, `view-${tab}`);
}

describe("the dashboard pane", { timeout: 600000 }, () => {
  let service;
  let home;
  let app;
  let token;
  let email;

  before(async () => {
    // The page speaks to this one port; a service of another run there would share its traffic.
    await waitFor("port 3099 to be free", () => !/:3099\b/.test(run("ss", ["-ltnH"]).stdout), {
      timeoutMs: 300000,
      intervalMs: 2000,
    });
    service = await startService(["--port", "3099", "--control", "--seed", "demo"]);
    const seeded = service.output();
    email = "member@demo.kelvory.example";
    const password = seeded.match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ?? "kelvory-demo";
    token = (await api("POST", "/auth/login", { body: { email, password } })).token;
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
    await type(app, "sign-in-email", email);
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await waitFor("consent or timer", async () => (await present(app, "consent-accept")) || (await present(app, "timer")));
    if (await present(app, "consent-accept")) await click(app, "consent-accept");
    await find(app, "timer");
    await click(app, "toggle-expanded");
    await find(app, "view-dashboard");
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("the dashboard shows the member's week as the service holds it", async () => {
    const from = weekStart();
    const me = await api("GET", "/auth/me", { token });
    const summary = await api("GET", `/reports/summary?from=${from.toISOString()}`, { token });
    const projects = await api("GET", "/projects", { token });
    const sessions = await api("GET", `/sessions?from=${from.toISOString()}`, { token });

    await waitFor("the greeting", async () => (await text(app, "greeting")).includes(me.email.split("@")[0]));
    await waitFor("the activity card", async () =>
      (await text(app, "card-activity")) === duration(summary.activitySeconds),
    );
    assert.equal(
      await text(app, "card-projects"),
      String(projects.filter((p) => !p.archivedAt).length),
    );
    assert.equal(
      await text(app, "card-tasks"),
      String(projects.flatMap((p) => p.tasks ?? []).filter((t) => t.status === "done").length),
    );
    // Requests awaiting an admin or refused are not worked time, as in the service's reports.
    const counted = sessions.filter(
      (s) => !s.isManual || s.approvalState == null || s.approvalState === "approved",
    );
    const worked = counted.reduce((sum, s) => sum + workedWithin(s, from.getTime(), Date.now()), 0);
    assert.equal(await text(app, "card-total"), duration(worked));
    const thumbs = await app.execute("return document.querySelectorAll('[data-testid=recent-shots] li').length");
    const recent = await api("GET", `/screenshots?from=${from.toISOString()}&limit=6`, { token });
    assert.equal(thumbs, recent.items.length);
    await photograph(app, "dashboard-1-dashboard");
  });

  test("activity pages the gallery to its end, opens the lightbox and lists the apps", async () => {
    const from = weekStart().toISOString();
    const to = endOfToday().toISOString();
    const range = `from=${encodeURIComponent(from)}&to=${encodeURIComponent(to)}`;
    const summary = await api("GET", `/reports/summary?${range}`, { token });
    const apps = await api("GET", `/reports/app-usage?${range}`, { token });
    const ids = [];
    for (let cursor = null, first = true; first || cursor; first = false) {
      const page = await api("GET", `/screenshots?${range}&limit=200${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`, { token });
      ids.push(...page.items.map((s) => s.id));
      cursor = page.nextCursor;
    }
    const total = ids.length;

    await openTab(app, "activity");
    await waitFor("the worked time", async () => (await text(app, "worked-time")) === duration(summary.totalSeconds));
    assert.equal(await text(app, "avg-activity"), summary.avgActivityPct == null ? "—" : `${summary.avgActivityPct}%`);
    await photograph(app, "dashboard-2-activity");

    await waitFor("the end of the gallery", async () => {
      await app.execute("document.querySelector('.gallery-marker')?.scrollIntoView({ block: 'end' })");
      return await present(app, "gallery-end");
    }, { timeoutMs: 60000, intervalMs: 300 });
    assert.equal(await text(app, "gallery-end"), "That’s everything in this range.");
    assert.equal(await text(app, "gallery-count"), `${total} loaded`);
    // Scrolled to the end, the document holds the cards around the view, not the whole range.
    const drawn = await app.execute("return document.querySelectorAll('[data-testid=gallery] [data-shot]').length");
    assert.ok(drawn > 0 && drawn <= Math.min(total, 90), `${drawn} of ${total} cards in the document`);
    // At the very end of the grid and of the list the last screenshot is the one drawn: the
    // spacers stand for exactly the rows they replace.
    const lastDrawn = () =>
      app.execute(
        "document.querySelector('.gallery-marker').scrollIntoView({ block: 'end' }); return !!document.querySelector(`[data-shot=\"${arguments[0]}\"]`)",
        [ids.at(-1)],
      );
    if (total > 0) {
      await waitFor("the last card drawn", lastDrawn);
      // The switches sit at the top, under the tab bar while the page is scrolled.
      await app.execute("window.scrollTo(0, 0)");
      await clickCss(app, '[data-testid=view-activity] [aria-label=Layout] button:nth-child(2)');
      await waitFor("the last list row drawn", lastDrawn);
      const rows = await app.execute("return document.querySelectorAll('[data-testid=gallery] .shot-row').length");
      assert.ok(rows > 0 && rows <= Math.min(total, 90), `${rows} of ${total} list rows in the document`);
      await app.execute("window.scrollTo(0, 0)");
      await clickCss(app, '[data-testid=view-activity] [aria-label=Layout] button:nth-child(1)');
    }

    if (total > 0) {
      const card = ".shot-card__image";
      await app.execute("window.scrollTo(0, 0)");
      // The service's images reach the window (the page's content policy lets them in).
      await waitFor("a decoded screenshot", () =>
        app.execute("const i = document.querySelector('.thumb img'); return !!i && i.complete && i.naturalWidth > 0"),
      );
      // Cards hold the service's small copy; only the lightbox loads the screenshot itself.
      const shown = await waitFor("a decoded card picture", () =>
        app.execute(
          "const i = document.querySelector('.shot-card__image img'); return !!i && i.complete && i.naturalWidth > 0 && { src: i.src, width: i.naturalWidth }",
        ),
      );
      assert.match(shown.src, /\/screenshots\/[^/]+\/thumb\?/);
      assert.ok(shown.width <= 480, `a card decoded ${shown.width} px wide`);
      await clickCss(app, card);
      await find(app, "lightbox");
      await waitFor("the full screenshot", () =>
        app.execute("const i = document.querySelector('.lightbox__image'); return i.complete && i.naturalWidth > 0"),
      );
      assert.match(await app.execute("return document.querySelector('.lightbox__image').src"), /\/screenshots\/[^/]+\/image\?/);
      await photograph(app, "dashboard-3-lightbox");
      await clickCss(app, '[data-testid=lightbox] button[aria-label="Close"]');
      await waitFor("the lightbox to close", async () => !(await present(app, "lightbox")));
      await clickCss(app, card);
      await find(app, "lightbox");
      // Escape typed into the focused close button, as a keyboard user would press it.
      const closeButton = await css(app, '[data-testid=lightbox] button[aria-label="Close"]');
      await app.request("POST", `/session/${app.id}/element/${closeButton}/value`, { text: "\uE00C" });
      await waitFor("the lightbox to close on Escape", async () => !(await present(app, "lightbox")));
      await clickCss(app, card);
      await find(app, "lightbox");
      await clickAt(app, 12, 300);
      await waitFor("the lightbox to close on a click outside", async () => !(await present(app, "lightbox")));

      // Tab walks the cards in the gallery's order, beyond those drawn when it began: each step
      // brings the focused card into view, and the cards after it are drawn as the view moves.
      await app.execute("window.scrollTo(0, 0)");
      await waitFor("the first card", () =>
        app.execute("return document.querySelector('[data-shot]')?.dataset.shot === arguments[0]", [ids[0]]),
      );
      await app.execute("document.querySelector('[data-shot] .shot-card__image').focus()");
      const steps = Math.min(total - 1, 12 + (await app.execute("return document.querySelectorAll('[data-shot]').length")));
      for (let k = 1; k <= steps; k++) {
        await app.request("POST", `/session/${app.id}/actions`, {
          actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }] }],
        });
        const focused = await waitFor(`card ${k} focused`, () =>
          app.execute("return document.activeElement?.closest('[data-shot]')?.dataset.shot ?? null"),
        );
        assert.equal(focused, ids[k], `Tab step ${k}`);
      }
      await app.execute("window.scrollTo(0, 0)");
    }

    await clickCss(app, '[data-testid=view-activity] [role=tab]:nth-child(2)');
    if (apps.length) {
      await waitFor("the apps", async () => (await pageText(app, ".usage-row .usage-row__name")) === apps[0].appName);
      assert.equal(await pageText(app, ".usage-row .usage-row__time"), duration(apps[0].seconds));
    } else {
      await waitFor("the empty apps", async () => (await pageText(app, ".empty")) === "No app usage captured yet.");
    }
    await photograph(app, "dashboard-4-activity-apps");
  });

  test("the report shows the service's week and its projects", async () => {
    const from = weekStart().toISOString();
    const summary = await api("GET", `/reports/summary?from=${from}`, { token });
    const byProject = await api("GET", `/reports/by-project?from=${from}`, { token });
    await openTab(app, "reports");
    await waitFor("the total", async () => (await text(app, "report-total")) === duration(summary.totalSeconds));
    assert.equal(await text(app, "report-activity"), summary.avgActivityPct == null ? "—" : `${summary.avgActivityPct}%`);
    if (byProject.length) {
      const top = [...byProject].sort((a, b) => b.totalSeconds - a.totalSeconds)[0];
      await waitFor("the project rows", async () => (await pageText(app, ".group-row__label")) === top.project);
      assert.match(await pageText(app, ".group-row__text"), new RegExp(`^${duration(top.totalSeconds)} · `));
    }
    await photograph(app, "dashboard-5-reports");
  });

  test("a task added on the board and moved to Done is held by the service", async () => {
    const title = `Check the board ${Date.now() % 100000}`;
    await openTab(app, "projects");
    const projects = await api("GET", "/projects", { token });
    const project = projects.find((p) => !p.archivedAt);
    const field = await css(app, `input[aria-label="Add a task to ${project.name}"]`);
    await app.request("POST", `/session/${app.id}/element/${field}/value`, { text: title });
    await clickCss(app, `[data-testid="board-${project.id}"] button[aria-label="Add task"]`);

    const created = await waitFor("the task on the service", async () => {
      const now = await api("GET", "/projects", { token });
      return now.find((p) => p.id === project.id).tasks.find((t) => t.title === title);
    });
    assert.equal(created.status, "todo");
    await clickCss(app, `button[aria-label="Mark ${title} done"]`);
    await waitFor("the task done on the service", async () => {
      const now = await api("GET", "/projects", { token });
      return now.find((p) => p.id === project.id).tasks.find((t) => t.id === created.id).status === "done";
    });
    // The board follows the refreshed main frame.
    await css(app, `button[aria-label="Reopen ${title}"]`);
    await photograph(app, "dashboard-6-projects");
  });
});
