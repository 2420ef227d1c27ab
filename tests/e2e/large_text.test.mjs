// The window with the desktop's text at 200 % (the font resolution GTK hands the web engine,
// doubled with GDK_DPI_SCALE as the desktop's text-size setting doubles it): the collapsed timer
// shows its figures whole, and every view of the expanded window is usable without scrolling
// sideways. With KELV_SCREENS_DIR set, each view is photographed into that directory.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AppSession, closeWindow, tempDataHome, waitFor } from "./lib/harness.mjs";
import { click, find, type } from "./lib/page.mjs";
import {
  clickCss,
  DEMO_EMAIL,
  emit,
  gone,
  KEYS,
  offerUpdate,
  raiseTimerNotices,
  photograph,
  press,
  shown,
  startDemoService,
} from "./lib/a11y_app.mjs";

const SCREENS = process.env.KELV_SCREENS_DIR;

/**
 * What does not fit across the window: the document's own sideways scroll, scrolling areas that
 * scroll sideways, and shown controls and texts cut at the window's left or right edge or by a box
 * that hides what overflows it.
 */
const overflowing = (app) =>
  app.execute(`
    const out = [];
    const doc = document.scrollingElement;
    if (doc.scrollWidth > doc.clientWidth + 1) out.push("the window scrolls sideways: " + doc.scrollWidth + " > " + doc.clientWidth);
    const name = (el) => el.tagName.toLowerCase() + (el.dataset.testid ? "[" + el.dataset.testid + "]" : "") +
      (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\\s+/).join(".") : "") +
      ' "' + (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40) + '"';
    const visible = (el) => {
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return cs.visibility !== "hidden" && cs.display !== "none" && r.width > 0 && r.height > 0 && !el.closest("[aria-hidden=true]");
    };
    for (const el of document.querySelectorAll("body *")) {
      if (!visible(el)) continue;
      const cs = getComputedStyle(el);
      if (["auto", "scroll"].includes(cs.overflowX) && el.scrollWidth > el.clientWidth + 1) out.push("scrolls sideways: " + name(el));
    }
    const leaves = document.querySelectorAll("button, a, input, textarea, select, [role=tab], h1, h2, h3, h4, p, dt, dd, td, th, label, .time-figure");
    for (const el of leaves) {
      if (!visible(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.left < -1 || r.right > innerWidth + 1) { out.push("beyond the window's edge: " + name(el)); continue; }
      if (el.matches(".time-figure, dd, button, [role=tab]") && el.scrollWidth > el.clientWidth + 1 &&
          ["hidden", "clip"].includes(getComputedStyle(el).overflowX)) out.push("cut inside its box: " + name(el));
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const pcs = getComputedStyle(p);
        if (!["hidden", "clip"].includes(pcs.overflowX)) continue;
        const pr = p.getBoundingClientRect();
        if (r.left < pr.left - 1 || r.right > pr.right + 1) out.push("cut by " + name(p) + ": " + name(el));
        break;
      }
    }
    return out;`);

describe("text at 200 %", { timeout: 600000 }, () => {
  let service;
  let password;
  let home;
  let app;
  const found = [];

  /** Keeps what does not fit in the view as it is now, and photographs it. */
  async function check(view, picture) {
    for (const line of await overflowing(app)) found.push(`  [${view}] ${line}`);
    if (picture) await photograph(app, SCREENS, `large-text-${picture}`);
  }

  before(async () => {
    ({ service, password } = await startDemoService());
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir, env: { GDK_DPI_SCALE: "2" } });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("the text is twice its size and every view fits the window", async () => {
    await find(app, "sign-in");
    // The page's 15-pixel body text is drawn at 30, in a window as wide as it is at 100 %.
    const metrics = await app.execute(
      "return { font: parseFloat(getComputedStyle(document.querySelector('.signin__center, main') ?? document.body).fontSize), width: innerWidth }",
    );
    assert.ok(metrics.font >= 28, `the text is drawn at ${metrics.font} px`);
    assert.ok(metrics.width >= 380, `the collapsed window is ${metrics.width} page pixels wide`);
    await check("sign-in", "1-sign-in");
    await type(app, "sign-in-email", DEMO_EMAIL);
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await find(app, "consent-accept");
    await check("consent", "2-consent");
    await click(app, "consent-accept");

    await find(app, "project-row");
    await click(app, "project-row");
    await find(app, "tracking-chip");
    await waitFor("the session's clock", async () =>
      (await app.execute("return document.querySelector('[data-testid=this-session]').textContent")) !== "00:00:00",
    );
    await check("timer", "3-timer");
    const to = new Date();
    await emit(app, "kelv:idle-ended", {
      minutes: 2,
      fromISO: new Date(to.getTime() - 120000).toISOString(),
      toISO: to.toISOString(),
      deductedSecs: 120,
    });
    await find(app, "banner-away");
    await check("timer: away question", "4-away");
    await click(app, "away-discard");
    await raiseTimerNotices(app);
    await check("timer: notices", "4b-notices");
    await click(app, "sleep-keep");
    assert.ok(closeWindow());
    await find(app, "close-dialog");
    await check("close dialog", "5-close-dialog");
    await click(app, "close-cancel");
    await gone(app, '[data-testid="close-dialog"]');
    await click(app, "timer-toggle");
    await waitFor("the stop", async () => !(await shown(app, '[data-testid="tracking-chip"]')));

    await click(app, "toggle-expanded");
    const expanded = await waitFor("the expanded window", async () => {
      const m = await app.execute(
        "return { width: innerWidth, font: parseFloat(getComputedStyle(document.body).fontSize), dash: !!document.querySelector('[data-testid=dash-pane]') }",
      );
      return m.dash ? m : undefined;
    });
    // As wide in page pixels as the window is on the screen, with the text still doubled.
    assert.ok(expanded.width >= 1000 && expanded.font >= 28, `expanded: ${JSON.stringify(expanded)}`);
    await find(app, "view-dashboard");
    await waitFor("the dashboard's figures", () => shown(app, '[data-testid="greeting"]'));
    await check("dashboard", "6-dashboard");
    await click(app, "tab-timesheets");
    await find(app, "view-timesheets");
    await check("timesheets", "7-timesheets");
    await click(app, "timesheets-request");
    await find(app, "request-project");
    await check("request dialog", "8-request-dialog");
    await press(app, KEYS.escape);
    await gone(app, '[data-testid="request-dialog"]');
    await click(app, "tab-activity");
    await find(app, "view-activity");
    await waitFor("the gallery", () => shown(app, ".shot-card__image"), { timeoutMs: 30000 });
    await check("activity", "9-activity");
    await clickCss(app, ".shot-card__image");
    await find(app, "lightbox");
    await check("lightbox");
    await press(app, KEYS.escape);
    await gone(app, '[data-testid="lightbox"]');
    await click(app, "tab-reports");
    await find(app, "view-reports");
    await waitFor("the report's rows", () => shown(app, ".group-row"));
    await check("reports", "10-reports");
    await click(app, "tab-projects");
    await find(app, "view-projects");
    await check("projects", "11-projects");
    await offerUpdate(app);
    await find(app, "update-dialog");
    await check("update dialog", "12-update-dialog");

    assert.equal(found.length, 0, `what does not fit at 200 % text:\n${found.join("\n")}`);
  });
});
