// A member who uses only the keyboard, in the real window: signs in, accepts the notice, picks a
// project, starts and stops the timer, answers the away question, opens the dashboard, changes the
// range, opens a screenshot and closes it, and requests time. Only keys reach the page; every
// element the focus passes shows where it is, the focus always gets on, and Escape closes what
// the keys opened and gives the focus back to what opened it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AppSession, tempDataHome, waitFor } from "./lib/harness.mjs";
import { find, present } from "./lib/page.mjs";
import {
  api,
  byTestId,
  DEMO_EMAIL,
  emit,
  focused,
  focusWindow,
  gone,
  KEYS,
  press,
  shown,
  startDemoService,
  tabTo,
  typeKeys,
} from "./lib/a11y_app.mjs";

const button = (name) => `(el) => el.tagName === "BUTTON" && (el.getAttribute("aria-label") ?? el.textContent.trim()) === ${JSON.stringify(name)}`;

describe("keyboard only", { timeout: 600000 }, () => {
  let service;
  let password;
  let home;
  let app;

  before(async () => {
    ({ service, password } = await startDemoService());
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
    await focusWindow();
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  const focusedTestId = async () => (await focused(app)).testId;

  test("a member's round through the window by keys alone", async () => {
    // Sign-in and consent.
    await find(app, "sign-in");
    await tabTo(app, byTestId("sign-in-email"));
    await typeKeys(app, DEMO_EMAIL);
    await tabTo(app, byTestId("sign-in-password"), { max: 1 });
    await typeKeys(app, password);
    await press(app, KEYS.enter);
    await find(app, "consent-accept");
    await waitFor("the consent's settings", () =>
      app.execute("return !document.querySelector('[data-testid=consent-accept]').disabled"),
    );
    await tabTo(app, byTestId("consent-accept"));
    await press(app, KEYS.enter);

    // Pick a project, which starts it; stop from the ring and start the same project again.
    await find(app, "project-row");
    await tabTo(app, byTestId("project-row"));
    await press(app, KEYS.enter);
    await find(app, "tracking-chip");
    await tabTo(app, byTestId("timer-toggle"), { back: true });
    await press(app, KEYS.space);
    await waitFor("the stop", async () => !(await present(app, "tracking-chip")));
    await tabTo(app, byTestId("timer-toggle"));
    await press(app, KEYS.enter);
    await find(app, "tracking-chip");

    // The away question, as the core raises it when input returns after an away span.
    const to = new Date();
    const from = new Date(to.getTime() - 180000);
    await emit(app, "kelv:idle-ended", { minutes: 3, fromISO: from.toISOString(), toISO: to.toISOString(), deductedSecs: 180 });
    await find(app, "banner-away");
    await tabTo(app, byTestId("away-discard"), { back: true });
    await press(app, KEYS.enter);
    await gone(app, '[data-testid="banner-away"]', "the away question");
    await waitFor("the discard on the service", async () =>
      (await api("GET", "/__control/requests")).requests.some((r) => r.path === "/sync/discard-idle"),
    );
    await tabTo(app, byTestId("timer-toggle"));
    await press(app, KEYS.enter);
    await waitFor("the stop", async () => !(await present(app, "tracking-chip")));

    // The dashboard, its range, a screenshot.
    await tabTo(app, byTestId("toggle-expanded"));
    await press(app, KEYS.enter);
    await find(app, "view-dashboard");
    await tabTo(app, byTestId("tab-dashboard"));
    await press(app, [KEYS.right, KEYS.right]);
    await find(app, "view-activity");
    assert.equal(await focusedTestId(), "tab-activity");
    await tabTo(app, button("Last 7 days"));
    await press(app, KEYS.enter);
    await waitFor("the range chosen", () =>
      app.execute("return [...document.querySelectorAll('.chip')].find((c) => c.textContent.trim() === 'Last 7 days')?.getAttribute('aria-pressed') === 'true'"),
    );
    await waitFor("the gallery", () => shown(app, ".shot-card__image"), { timeoutMs: 30000 });
    await tabTo(app, "(el) => el.classList.contains('shot-card__image')");
    const card = await app.execute("return document.activeElement.closest('[data-shot]').dataset.shot");
    await press(app, KEYS.enter);
    await find(app, "lightbox");
    assert.equal((await focused(app)).name, "Close", "the lightbox takes the focus on its close button");
    await press(app, KEYS.escape);
    await gone(app, '[data-testid="lightbox"]', "the lightbox");
    assert.equal(
      await app.execute("return document.activeElement.closest('[data-shot]')?.dataset.shot ?? null"),
      card,
      "the focus is back on the screenshot that was opened",
    );

    // Request time: yesterday 23:00 to 23:30, the first project, a reason.
    await tabTo(app, "(el) => el.matches('.dash-nav [role=tab][aria-selected=true]')", {
      back: true,
      what: "the dashboard's current tab",
    });
    await press(app, KEYS.left);
    await find(app, "view-timesheets");
    await tabTo(app, byTestId("timesheets-request"));
    await press(app, KEYS.enter);
    await find(app, "request-dialog");
    await press(app, KEYS.escape);
    await gone(app, '[data-testid="request-dialog"]', "the request dialog on Escape");
    assert.equal(await focusedTestId(), "timesheets-request", "the focus is back on the button that opened the dialog");
    await press(app, KEYS.enter);
    await find(app, "request-dialog");
    await find(app, "request-project");

    await tabTo(app, "(el) => el.matches('[data-testid=request-date] .date-picker__button')");
    await press(app, KEYS.enter);
    await waitFor("the calendar", () => shown(app, '[data-testid="request-date"] [role=dialog]'));
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    if (yesterday.getMonth() !== new Date().getMonth()) {
      await tabTo(app, button("Previous month"), { back: true });
      await press(app, KEYS.enter);
    }
    await tabTo(app, `(el) => el.classList.contains('date-picker__day') && el.textContent.trim() === "${yesterday.getDate()}"`, {
      back: yesterday.getMonth() === new Date().getMonth(),
      what: "yesterday in the calendar",
    });
    await press(app, KEYS.enter);
    await gone(app, '[data-testid="request-date"] [role=dialog]', "the calendar");
    assert.match(await focusedTestId(), /^request-date$/, "the focus is back on the date button");

    for (const [field, time] of [["request-from", "23:00"], ["request-to", "23:30"]]) {
      await tabTo(app, byTestId(field));
      await press(app, "a", { mods: ["\uE009"] }); // Control+A: the typed time replaces the proposal
      await typeKeys(app, time);
      await press(app, KEYS.enter);
      await waitFor(`${field} at ${time}`, () =>
        app.execute(`return document.querySelector('[data-testid="${field}"]').value === "${time}"`),
      );
    }

    await tabTo(app, "(el) => el.matches('[data-testid=request-project] .select-menu__button')");
    await press(app, KEYS.enter);
    await waitFor("the project list", () => shown(app, '[data-testid="request-project"] [role=listbox]'));
    await press(app, KEYS.escape);
    await gone(app, '[data-testid="request-project"] [role=listbox]', "the project list on Escape");
    assert.ok(await present(app, "request-dialog"), "Escape in the list leaves the dialog open");
    await press(app, KEYS.enter);
    await waitFor("the project list", () => shown(app, '[data-testid="request-project"] [role=listbox]'));
    await press(app, [KEYS.down, KEYS.enter]);
    await gone(app, '[data-testid="request-project"] [role=listbox]', "the project list");
    const project = await app.execute(
      "return document.querySelector('[data-testid=request-project] .select-menu__value').textContent",
    );
    assert.notEqual(project, "Choose a project");

    await tabTo(app, byTestId("request-reason"));
    await typeKeys(app, "Forgot to start the timer");
    await tabTo(app, byTestId("request-send"));
    await press(app, KEYS.enter);
    await gone(app, '[data-testid="request-dialog"]', "the request dialog after sending");
    const sent = (await api("GET", "/__control/requests")).requests.filter(
      (r) => r.method === "POST" && r.path === "/sessions/manual",
    );
    assert.equal(sent.length, 1);
    assert.equal(sent[0].json.manualReason, "Forgot to start the timer");
    const start = new Date(sent[0].json.startedAt);
    assert.deepEqual([start.getDate(), start.getHours(), start.getMinutes()], [yesterday.getDate(), 23, 0]);
    assert.equal(Date.parse(sent[0].json.endedAt) - start.getTime(), 30 * 60000);
  });
});
