// A member's whole day end to end: the real application in a real X server, real input from
// xdotool, the reference service on the development endpoint, 30-second blocks.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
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
} from "./lib/harness.mjs";
import { click, find, present, type } from "./lib/page.mjs";

const SERVICE = "http://127.0.0.1:3099";
let app;

const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

const requests = async (pathRe, method = "POST") =>
  (await api("GET", "/__control/requests")).requests.filter((r) => r.method === method && pathRe.test(r.path));

/** Real input for `secs` seconds: pointer moves and key presses, once a second. */
async function work(secs) {
  for (let i = 0; i < secs; i++) {
    run("xdotool", ["mousemove", String(100 + ((i * 37) % 600)), String(100 + ((i * 53) % 400))]);
    run("xdotool", ["key", "shift"]);
    await sleep(1000);
  }
}

/** Starts the first project and answers the session the page registered for it. */
async function startTracking() {
  const known = (await requests(/^\/sessions\/start$/)).length;
  await click(app, "project-row");
  await find(app, "tracking-chip");
  const starts = await waitFor("the session registration", async () => {
    const all = await requests(/^\/sessions\/start$/);
    return all.length > known ? all : undefined;
  });
  return starts.at(-1).json;
}

describe("a working day", { timeout: 600000 }, () => {
  let service;
  let home;
  let member;

  before(async () => {
    service = await startService(["--port", "3099", "--control"]);
    const owner = await api("POST", "/__control/users", {
      body: { email: "owner@e2e.example", password: "owner-pass-1", role: "owner", newOrg: "E2E Org" },
    });
    member = await api("POST", "/__control/users", {
      body: { email: "member@e2e.example", password: "member-pass-1", orgId: owner.orgId, consentVersion: 0 },
    });
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: { screenshotsPerBlock: 1, idleTimeoutMinutes: 1, blurScreenshots: false },
    });
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir, env: { KELV_BLOCK_SECS: "30" } });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("sign in, accept the notice, track two blocks, stop — and the time is on the service", async () => {
    await type(app, "sign-in-email", "member@e2e.example");
    await type(app, "sign-in-password", "member-pass-1");
    await click(app, "sign-in-submit");
    await click(app, "consent-accept");
    await find(app, "project-row");
    await click(app, "project-row");
    await find(app, "tracking-chip");

    const started = await waitFor("the session registration", async () => (await requests(/^\/sessions\/start$/))[0]);
    const sessionId = started.json.id;

    await work(70);
    const blocks = await waitFor(
      "two blocks on the service",
      async () => {
        const posted = (await requests(/^\/sync\/activity$/)).filter((r) => r.json?.sessionId === sessionId);
        return posted.length >= 2 ? posted : undefined;
      },
      { timeoutMs: 60000 },
    );
    const first = blocks[0].json.block;
    assert.equal(first.sequenceNo, 0);
    assert.equal(first.prevHash, "GENESIS");
    assert.equal(blocks[1].json.block.prevHash, first.hash);
    assert.ok(blocks.some((b) => b.json.block.keyboardPct > 0), "keyboard seconds were recorded");
    assert.ok(blocks.some((b) => b.json.block.mousePct > 0), "pointer seconds were recorded");

    const shots = await waitFor("a screenshot on the service", async () => {
      const list = await api("GET", `/screenshots?from=${encodeURIComponent(started.json.startedAt)}`, {
        token: member.token,
      });
      return list.items.length ? list.items : undefined;
    }, { timeoutMs: 60000 });
    assert.equal(shots[0].sessionId, sessionId);

    await click(app, "timer-toggle");
    await waitFor("the stop on the service", async () =>
      (await requests(new RegExp(`^/sessions/${sessionId}/stop$`))).length > 0,
    );
    // The final block reaches the service through the queue.
    await waitFor("the final block", async () => {
      const posted = (await requests(/^\/sync\/activity$/)).filter((r) => r.json?.sessionId === sessionId);
      return posted.length >= 3;
    }, { timeoutMs: 60000 });
    const record = await api("GET", `/sessions/${sessionId}`, { token: member.token });
    assert.equal(record.tamperSuspected, false, "the chain verifies on the service");
    assert.ok(record.endedAt);
    assert.equal(await present(app, "tracking-chip"), false);
  });
  test("an away span kept counts and one discarded does not", async () => {
    const start = await startTracking();
    await work(3);

    // Away past the one-minute threshold, then back: the page asks what to do with the span.
    await sleep(75000);
    await work(2);
    await click(app, "away-keep");
    await sleep(75000);
    await work(2);
    await click(app, "away-discard");
    await waitFor("the discard on the service", async () => (await requests(/^\/sync\/discard-idle$/)).length > 0);
    await work(3);
    await click(app, "timer-toggle");
    await waitFor("the stop", async () => (await requests(new RegExp(`^/sessions/${start.id}/stop$`))).length > 0);

    const record = await api("GET", `/sessions/${start.id}`, { token: member.token });
    const idleCalls = (await requests(/^\/sync\/(keep|discard)-idle$/)).map((r) => `${r.path} ${r.body}`);
    assert.equal(record.idleSpans?.length, 1, `record ${JSON.stringify(record)}; calls ${idleCalls.join(" | ")}`);
    const span = (Date.parse(record.idleSpans[0].to) - Date.parse(record.idleSpans[0].from)) / 1000;
    assert.ok(span >= 60 && span <= 90, `discarded span of ${span} s`);
    const total = (Date.parse(record.endedAt) - Date.parse(record.startedAt)) / 1000;
    assert.ok(Math.abs(record.workedSeconds - (total - span)) <= 3, `${record.workedSeconds} vs ${total} - ${span}`);
  });

  test("quitting during a capture with the service failing loses nothing", async () => {
    const start = await startTracking();
    const posted = async () =>
      (await requests(/^\/sync\/activity$/)).filter((r) => r.json?.sessionId === start.id);
    await work(35);
    await waitFor("the first block", async () => (await posted()).length >= 1, { timeoutMs: 30000 });
    const before = new Set((await posted()).map((r) => r.json.block.sequenceNo));

    await api("POST", "/__control/faults", { body: { path: "/sync/activity", status: 503, count: 100000 } });
    const faultFrom = (await api("GET", "/__control/requests")).requests.at(-1)?.seq ?? 0;
    await work(35);

    assert.ok(closeWindow());
    await click(app, "close-stop-sync");
    await waitFor("the application to give up and exit", () => !appRunning(), { timeoutMs: 90000 });
    await app.stop();

    await api("DELETE", "/__control/faults");
    const healedFrom = (await api("GET", "/__control/requests")).requests.at(-1)?.seq ?? 0;
    app = await AppSession.start({ dataHome: home.dir, env: { KELV_BLOCK_SECS: "30" } });
    const seqs = await waitFor(
      "every block on the service",
      async () => {
        const after = (await api("GET", `/__control/requests?since=${healedFrom}`)).requests.filter(
          (r) => r.method === "POST" && r.path === "/sync/activity" && r.json?.sessionId === start.id,
        );
        const all = new Set([...before, ...after.map((r) => r.json.block.sequenceNo)]);
        const max = Math.max(...all);
        return max >= 2 && all.size === max + 1 ? all : undefined;
      },
      { timeoutMs: 90000 },
    );
    assert.ok(faultFrom > 0 && seqs.size >= 3);
    const record = await api("GET", `/sessions/${start.id}`, { token: member.token });
    assert.equal(record.tamperSuspected, false);
  });
});
