// Every view and dialog of the real window checked by axe-core in the page's own engine against
// WCAG 2.2 AA and axe's good practice: sign-in, consent, the timer (tracking, with the away
// question, the note dialog, the reminders and the close dialog), each tab of the dashboard pane
// with its sub-views and open controls, the lightbox, the time-request dialog, the update dialog
// and the crash screen. A critical, serious or moderate finding anywhere fails the test; every
// finding is printed with its element.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AppSession, closeWindow, tempDataHome, waitFor } from "./lib/harness.mjs";
import { click, find, present, type } from "./lib/page.mjs";
import { axeViolations, BLOCKING, countByImpact, describeViolations } from "./lib/axe.mjs";
import {
  breakDrawing,
  clickCss,
  DEMO_EMAIL,
  emit,
  gone,
  offerUpdate,
  raiseTimerNotices,
  press,
  KEYS,
  shown,
  startDemoService,
} from "./lib/a11y_app.mjs";

describe("axe in every view", { timeout: 600000 }, () => {
  let service;
  let password;
  let home;
  let app;
  const blocking = [];
  const minor = [];
  const totals = {};

  /** Runs axe on the window as it is and keeps what it finds under `view`. */
  async function check(view) {
    const found = await axeViolations(app);
    for (const [impact, n] of Object.entries(countByImpact(found))) totals[impact] = (totals[impact] ?? 0) + n;
    blocking.push(...describeViolations(view, found.filter((v) => BLOCKING.has(v.impact))));
    minor.push(...describeViolations(view, found.filter((v) => !BLOCKING.has(v.impact))));
  }

  before(async () => {
    ({ service, password } = await startDemoService());
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
    await app.request("POST", `/session/${app.id}/timeouts`, { script: 60000 });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("no view has a critical, serious or moderate finding", async () => {
    await find(app, "sign-in");
    await check("sign-in");
    await type(app, "sign-in-email", DEMO_EMAIL);
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await find(app, "consent-accept");
    await waitFor("the consent's settings", async () =>
      app.execute("return !document.querySelector('[data-testid=consent-accept]').disabled"),
    );
    await check("consent");
    await click(app, "consent-accept");

    await find(app, "project-row");
    await check("timer");
    await click(app, "reminders-toggle");
    await find(app, "reminders-panel");
    await check("timer: reminders");
    await click(app, "reminders-toggle");

    await click(app, "project-row");
    await find(app, "tracking-chip");
    await check("timer: tracking");
    const to = new Date();
    const from = new Date(to.getTime() - 120000);
    await emit(app, "kelv:idle-ended", { minutes: 2, fromISO: from.toISOString(), toISO: to.toISOString(), deductedSecs: 120 });
    await find(app, "banner-away");
    await check("timer: away question");
    await click(app, "away-discard");
    await raiseTimerNotices(app);
    await check("timer: notices");
    await click(app, "sleep-keep");
    await click(app, "note-open");
    await find(app, "note-dialog");
    await check("timer: note dialog");
    await click(app, "note-cancel");

    assert.ok(closeWindow(), "the window takes a close");
    await find(app, "close-dialog");
    await check("close dialog");
    await click(app, "close-cancel");
    await gone(app, '[data-testid="close-dialog"]');

    await click(app, "toggle-expanded");
    await find(app, "view-dashboard");
    await waitFor("the dashboard's figures", () => present(app, "greeting"));
    await check("dashboard");

    await click(app, "tab-timesheets");
    await find(app, "view-timesheets");
    await check("timesheets");
    await clickCss(app, '[data-testid="view-timesheets"] [role=tab]:nth-child(2)');
    await check("timesheets: approvals");
    await click(app, "timesheets-request");
    await find(app, "request-dialog");
    await find(app, "request-project");
    await check("request dialog");
    await clickCss(app, '[data-testid="request-project"] .select-menu__button');
    await find(app, "request-dialog");
    await waitFor("the project list", () => shown(app, '[data-testid="request-project"] [role=listbox]'));
    await check("request dialog: project menu");
    await press(app, KEYS.escape);
    await clickCss(app, '[data-testid="request-date"] button');
    await waitFor("the calendar", () => shown(app, '[data-testid="request-date"] [role=dialog]'));
    await check("request dialog: date picker");
    await press(app, KEYS.escape);
    await click(app, "request-cancel");
    await gone(app, '[data-testid="request-dialog"]');

    await click(app, "tab-activity");
    await find(app, "view-activity");
    await waitFor("the gallery", () => shown(app, ".shot-card__image"), { timeoutMs: 30000 });
    await check("activity: screenshots");
    await clickCss(app, ".shot-card__image");
    await find(app, "lightbox");
    await waitFor("the full screenshot", () =>
      app.execute("const i = document.querySelector('.lightbox__image'); return !!i && i.complete && i.naturalWidth > 0"),
    );
    await check("lightbox");
    await press(app, KEYS.escape);
    await gone(app, '[data-testid="lightbox"]');
    await clickCss(app, '[data-testid="view-activity"] [role=tab]:nth-child(2)');
    await waitFor("the apps", () => shown(app, ".usage-row, .empty"));
    await check("activity: apps");
    await clickCss(app, '[data-testid="view-activity"] [role=tab]:nth-child(3)');
    await check("activity: websites");

    await click(app, "tab-reports");
    await find(app, "view-reports");
    await waitFor("the report's rows", () => shown(app, ".group-row"));
    await check("reports");
    await clickCss(app, '[data-testid="view-reports"] .select-menu__button');
    await waitFor("the group menu", () => shown(app, '[data-testid="view-reports"] [role=listbox]'));
    await check("reports: group menu");
    await press(app, KEYS.escape);

    await click(app, "tab-projects");
    await find(app, "view-projects");
    await check("projects");

    await offerUpdate(app);
    await find(app, "update-dialog");
    await check("update dialog");
    await click(app, "update-later");
    await gone(app, '[data-testid="update-dialog"]');

    await breakDrawing(app);
    await check("crash screen");

    console.log(`axe findings by impact (elements): ${JSON.stringify(totals)}`);
    if (minor.length) console.log(`minor findings left:\n${minor.join("\n")}`);
    assert.equal(blocking.length, 0, `axe findings that fail WCAG 2.2 AA or good practice:\n${blocking.join("\n")}`);
  });
});
