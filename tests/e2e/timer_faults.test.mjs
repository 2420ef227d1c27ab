// The timer in the real window when the core refuses to capture: the session still runs on the
// service, so its clock has to keep moving. The refusal is a real one: the service accepts
// session ids with a dot, which the core will not use as a file name, and the page resumes such a
// live session of the account.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { after, before, describe, test } from "node:test";
import { AppSession, serviceRequest, startService, tempDataHome, waitFor } from "./lib/harness.mjs";
import { click, find, present, text, type } from "./lib/page.mjs";

const SERVICE = "http://127.0.0.1:3099";
const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

/** Whether something listens on the development endpoint's port (another run of the service). */
function portTaken() {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port: 3099 });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** Seconds of a clock text "HH:MM:SS". */
function seconds(clock) {
  const m = /^(\d+):(\d\d):(\d\d)$/.exec(clock.trim());
  assert.ok(m, `a clock text, not ${JSON.stringify(clock)}`);
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}

describe("a capture the core refuses", { timeout: 420000 }, () => {
  let service;
  let home;
  let app;
  let member;
  const sessionId = "resumed.elsewhere-1";
  const startedSecsAgo = 300;

  before(async () => {
    // The page only speaks to the development endpoint, so this run needs its port to itself.
    await waitFor("the development port to be free", async () => !(await portTaken()), {
      timeoutMs: 240000,
      intervalMs: 1000,
    });
    service = await startService(["--port", "3099", "--control"]);
    const owner = await api("POST", "/__control/users", {
      body: { email: "owner@faults.example", password: "owner-pass-1", role: "owner", newOrg: "Faults Org" },
    });
    member = await api("POST", "/__control/users", {
      body: { email: "member@faults.example", password: "member-pass-1", orgId: owner.orgId, consentVersion: 1 },
    });
    const projects = await api("GET", "/projects", { token: member.token });
    assert.ok(projects.length > 0, "the organisation has a project");
    // A live session of the account that this device did not start, with an id the core refuses.
    await api("POST", "/sessions/start", {
      token: member.token,
      body: {
        id: sessionId,
        startedAt: new Date(Date.now() - startedSecsAgo * 1000).toISOString(),
        projectId: projects[0].id,
      },
    });
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("the resumed session's clock still advances, with the monitoring warning", async () => {
    await type(app, "sign-in-email", "member@faults.example");
    await type(app, "sign-in-password", "member-pass-1");
    await click(app, "sign-in-submit");
    await find(app, "warning-monitoring", { timeoutMs: 30000 });
    assert.equal(await present(app, "tracking-chip"), true);

    const first = seconds(await text(app, "this-session"));
    assert.ok(first >= startedSecsAgo - 5, `counted from the session's start, not from 0: ${first} s`);
    const today = seconds(await text(app, "worked-today"));
    // The clock moves on by itself: no tick comes from a capture that never began.
    const later = await waitFor(
      "the session clock to move on",
      async () => {
        const now = seconds(await text(app, "this-session"));
        return now >= first + 2 ? now : undefined;
      },
      { timeoutMs: 15000, intervalMs: 500 },
    );
    assert.ok(later > first);
    await waitFor("the day's total to move on", async () => seconds(await text(app, "worked-today")) > today, {
      timeoutMs: 15000,
      intervalMs: 500,
    });
    // The refusal came from the core, not from the page: it never got a capture to run.
    const elapsed = await app.invoke("get_elapsed");
    assert.deepEqual(elapsed, { ok: true, value: 0 });
  });
});
