// Timesheets and time requests end to end: the real application window under WebKitWebDriver and
// the reference service on the development endpoint. A member asks for missed time and sees it
// pending, an overlapping request is refused by the service, an owner's added time counts at once,
// and the demo organisation's timesheet shows every kind of entry. With KELV_SCREENS_DIR set the
// tab in both views and the dialog are photographed into that directory.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { AppSession, serviceRequest, startService, tempDataHome, waitFor } from "./lib/harness.mjs";
import { click, find, present, text, type } from "./lib/page.mjs";

const SERVICE = "http://127.0.0.1:3099";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const BACKSPACE = "\uE003";
const SCREENS = process.env.KELV_SCREENS_DIR;

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

/**
 * The page only speaks to the development endpoint, so a second service already on it (another
 * test run) would answer in ours' place; say so plainly instead of failing somewhere later.
 */
async function assertEndpointFree() {
  const answered = await fetch(`${SERVICE}/latest.json`, { signal: AbortSignal.timeout(2000) }).then(
    () => true,
    () => false,
  );
  assert.equal(answered, false, `${SERVICE} is already served by another process`);
}

/** The first element matching an XPath expression, waited for. */
async function findX(app, xpath, { timeoutMs = 20000 } = {}) {
  return await waitFor(
    `element ${xpath}`,
    async () => {
      const found = await app.request("POST", `/session/${app.id}/elements`, { using: "xpath", value: xpath });
      return found.length ? found[0][ELEMENT] : undefined;
    },
    { timeoutMs },
  );
}

async function clickX(app, xpath) {
  const el = await findX(app, xpath);
  await app.request("POST", `/session/${app.id}/element/${el}/click`, {});
}

const byTestId = (id) => `//*[@data-testid="${id}"]`;
const button = (label) => `//button[normalize-space()="${label}"]`;

/** Types into a field that already holds a value, replacing it, and presses Enter. */
async function retype(app, testId, value) {
  const el = await find(app, testId);
  await app.request("POST", `/session/${app.id}/element/${el}/value`, {
    text: BACKSPACE.repeat(8) + value + ENTER,
  });
}

/** Local midnight `days` days from today, as the page computes days. */
function localDay(days, hours = 0, minutes = 0) {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + days);
  d.setHours(hours, minutes, 0, 0);
  return d;
}

async function photograph(app, name) {
  if (!SCREENS) return;
  await sleep(600); // let the dialog's and the picker's transitions settle
  mkdirSync(SCREENS, { recursive: true });
  const png = await app.request("GET", `/session/${app.id}/screenshot`);
  writeFileSync(join(SCREENS, `${name}.png`), Buffer.from(png, "base64"));
}

async function signIn(app, email, password) {
  await type(app, "sign-in-email", email);
  await type(app, "sign-in-password", password);
  await click(app, "sign-in-submit");
}

async function openTimesheets(app) {
  await find(app, "toggle-expanded");
  // A frame that opens in a window the last one left wide shrinks the window at once, and a click
  // aimed before the shrink lands beside the button. The frame's own class says whether it took.
  const expanded = () => app.execute(`return !!document.querySelector('[data-testid="app-shell"].is-expanded')`);
  for (let tries = 0; tries < 3 && !(await expanded()); tries++) {
    await click(app, "toggle-expanded");
    await waitFor("the frame expanded", expanded, { timeoutMs: 3000 }).catch(() => {});
  }
  await click(app, "tab-timesheets");
  await find(app, "view-timesheets");
}

/** Fills the dialog for `day` (days from today), from and to, with a reason; leaves it open. */
async function fillRequest(app, { day, from, to, reason }) {
  await click(app, "timesheets-request");
  await find(app, "request-dialog");
  await find(app, "request-from");
  const wanted = localDay(day);
  const today = localDay(0);
  await clickX(app, `${byTestId("request-date")}//button`);
  if (wanted.getMonth() !== today.getMonth()) await clickX(app, '//button[@aria-label="Previous month"]');
  await clickX(app, `//button[contains(@class, "date-picker__day") and normalize-space()="${wanted.getDate()}"]`);
  await retype(app, "request-from", from);
  await retype(app, "request-to", to);
  await type(app, "request-reason", reason);
}

/** Waits until the dialog is gone and answers the rows of the tab, top first. */
async function rowsAfterSending(app) {
  await waitFor("the dialog to close", async () => !(await present(app, "request-dialog")));
  return await waitFor("the rows", async () => {
    const rows = await app.execute(
      `return [...document.querySelectorAll('[data-testid="sheet-row"]')].map((r) => ({
         id: r.dataset.entry, type: r.querySelector('[data-testid="sheet-type"]').textContent }))`,
    );
    return rows.length ? rows : undefined;
  });
}

describe("timesheets and time requests", { timeout: 600000 }, () => {
  let service;
  let home;
  let app;
  let owner;
  let member;
  let requestId;
  let demoPassword;

  before(async () => {
    await assertEndpointFree();
    // One service for the whole run: the demo organisation for the last test, and an
    // organisation of its own for the others.
    service = await startService(["--port", "3099", "--control", "--seed", "demo"]);
    demoPassword = service.output().match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ?? "kelvory-demo";
    owner = await api("POST", "/__control/users", {
      body: { email: "owner@sheets.example", password: "owner-pass-1", role: "owner", newOrg: "Sheets Org", consentVersion: 1 },
    });
    member = await api("POST", "/__control/users", {
      body: { email: "member@sheets.example", password: "member-pass-1", orgId: owner.orgId, consentVersion: 1 },
    });
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("a member's request lands pending on top; an overlapping one shows the service's refusal", async () => {
    const projects = await api("GET", "/projects", { token: member.token });
    const project = projects[0];
    // An earlier request, two days back, so that the new one has something to be above.
    await api("POST", "/sessions/manual", {
      token: member.token,
      body: {
        projectId: project.id,
        startedAt: localDay(-2, 9).toISOString(),
        endedAt: localDay(-2, 10).toISOString(),
        manualReason: "Earlier request",
      },
    });

    await signIn(app, "member@sheets.example", "member-pass-1");
    await openTimesheets(app);
    // The week may have begun today; the last seven days always hold yesterday.
    await clickX(app, button("Last 7 days"));
    assert.equal(await text(app, "timesheets-request"), "Request time");

    await fillRequest(app, { day: -1, from: "9", to: "1030", reason: "Workshop at the client, laptop stayed shut" });
    assert.equal(await text(app, "request-preview"), "1h 30m · sent to an admin to approve");
    assert.equal(await text(app, "request-send"), "Send request");
    await click(app, "request-send");

    const rows = await rowsAfterSending(app);
    assert.equal(rows[0].type, "Pending");
    assert.equal(rows.length, 2);
    const held = await api(
      "GET",
      `/sessions?from=${localDay(-1).toISOString()}&to=${localDay(0).toISOString()}`,
      { token: member.token },
    );
    assert.equal(held.length, 1);
    const record = held[0];
    assert.equal(record.id, rows[0].id);
    requestId = record.id;
    assert.equal(record.isManual, true);
    assert.equal(record.approvalState, "pending");
    assert.equal(record.projectId, project.id);
    assert.equal(Date.parse(record.startedAt), localDay(-1, 9).getTime());
    assert.equal(Date.parse(record.endedAt), localDay(-1, 10, 30).getTime());
    assert.equal(record.manualReason, "Workshop at the client, laptop stayed shut");

    // Overlapping the request just made: the dialog marks it and the service refuses it.
    await fillRequest(app, { day: -1, from: "10:00", to: "11:00", reason: "Again" });
    await find(app, "request-clash");
    await click(app, "request-send");
    const refusal = await fetch(`${SERVICE}/sessions/manual`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${member.token}` },
      body: JSON.stringify({
        projectId: project.id,
        startedAt: localDay(-1, 10).toISOString(),
        endedAt: localDay(-1, 11).toISOString(),
        manualReason: "Again",
      }),
    });
    assert.equal(refusal.status, 409);
    const { error } = await refusal.json();
    assert.equal(await text(app, "request-error"), error);
    assert.equal(await present(app, "request-dialog"), true);
    await click(app, "request-cancel");
    await waitFor("the dialog to close", async () => !(await present(app, "request-dialog")));
  });

  test("an owner's added time counts at once", async () => {
    await click(app, "sign-out");
    await signIn(app, "owner@sheets.example", "owner-pass-1");
    await openTimesheets(app);
    await clickX(app, button("Last 7 days"));
    assert.equal(await text(app, "timesheets-request"), "Add time");

    await fillRequest(app, { day: -1, from: "13:00", to: "14:00", reason: "Planning call from my phone" });
    assert.equal(await text(app, "request-preview"), "1h · counts immediately, signed with your name");
    assert.equal(await text(app, "request-send"), "Add time");
    await click(app, "request-send");

    const rows = await rowsAfterSending(app);
    assert.deepEqual(rows.map((r) => r.type), ["Manual"]);
    const record = await api("GET", `/sessions/${rows[0].id}`, { token: owner.token });
    assert.equal(record.isManual, true);
    assert.equal(record.approvalState, "approved");
    assert.equal(Date.parse(record.startedAt), localDay(-1, 13).getTime());
    assert.equal(await text(app, "timesheets-total"), "1h 0m");
  });

  test("a request the owner rejects reads as rejected and leaves the member's totals", async () => {
    assert.ok(requestId, "the member's request was made");
    const decided = await api("POST", `/sessions/${requestId}/review`, {
      token: owner.token,
      body: { decision: "rejected" },
    });
    assert.equal(decided.approvalState, "rejected");

    await click(app, "sign-out");
    await signIn(app, "member@sheets.example", "member-pass-1");
    await openTimesheets(app);
    await clickX(app, button("Last 7 days"));
    // Both of the member's requests in the range, the one decided marked so.
    let seen;
    await waitFor("the rejected request beside the pending one", async () => {
      seen = await app.execute(
        `return {
           range: document.querySelector('.range-picker .chip[aria-pressed="true"]')?.textContent,
           loading: !!document.querySelector('[data-testid="timesheets-loading"]'),
           rows: [...document.querySelectorAll('[data-testid="sheet-row"]')].map((r) =>
             r.dataset.entry + ' ' + r.querySelector('[data-testid="sheet-type"]').textContent),
         }`,
      );
      return !seen.loading && seen.rows.length === 2 && seen.rows.includes(`${requestId} Rejected`);
    }).catch((e) => assert.fail(`${e.message}; saw ${JSON.stringify(seen)}`));
    // Only the earlier, still pending hour counts; the rejected entry is still listed.
    assert.equal(await text(app, "timesheets-total"), "1h 0m");
    assert.equal(await text(app, "timesheets-entries"), "2");
    await click(app, "timesheets-mode-approvals");
    assert.equal(await text(app, "timesheets-entries"), "1");
  });

  test("the demo organisation's timesheet shows every kind of entry", async () => {
    await click(app, "sign-out");
    await find(app, "sign-in");
    await signIn(app, "member@demo.kelvory.example", demoPassword);
    await click(app, "consent-accept");
    await openTimesheets(app);
    await clickX(app, button("Last 7 days"));
    // The range is loaded from the service; wait until its entries replace the week's.
    const labels = () =>
      app.execute(`return [...document.querySelectorAll('[data-testid="sheet-type"]')].map((t) => t.textContent)`);
    const every = ["Tracked", "Review", "Pending", "Rejected", "Manual"];
    let seen = [];
    await waitFor("every kind of entry", async () => {
      seen = await labels();
      return every.every((label) => seen.includes(label));
    }).catch(() => assert.fail(`every kind of entry expected, saw ${[...new Set(seen)].join(", ")}`));
    await photograph(app, "timesheets-edit");

    await click(app, "timesheets-mode-approvals");
    const review = await labels();
    assert.ok(review.length > 0);
    assert.ok(review.every((label) => label === "Pending" || label === "Review"), review.join(", "));
    await photograph(app, "timesheets-approvals");

    await click(app, "timesheets-mode-edit");
    await fillRequest(app, { day: -1, from: "07:00", to: "08:15", reason: "Early start on the train, forgot the timer" });
    await clickX(app, '//button[starts-with(@aria-label, "Project: ")]');
    await clickX(app, '(//*[@role="listbox"]//button[@role="option"])[2]');
    await find(app, "request-day");
    await photograph(app, "timesheets-dialog");
    await click(app, "request-cancel");
  });
});
